/*
 * Feeds argument lists to the command line parser and checks what it returns: the request, the
 * flags, the optional destination and the error text. The parse helper puts a program name in
 * front, so a test lists just the words after it. One test covers accepted lines, the other a
 * table of refusals and of requests that win over the rest of the line.
 */
#include "check/command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using check::Request;

check::CommandLine parse(std::vector<const char*> arguments) {
  arguments.insert(arguments.begin(), "zephrane-odbc-check");
  // The array has no null pointer at its end, unlike the argv of main, so the parser has to stop
  // at the count.
  return check::parse_command_line(int(arguments.size()), arguments.data());
}

TEST(CheckCommandLine, OptionsAndOneDestinationInAnyOrder) {
  const check::CommandLine line = parse({"/Volumes/Disk", "--all-accounts", "--json"});
  EXPECT_EQ(line.request, Request::check);
  EXPECT_TRUE(line.json);
  EXPECT_TRUE(line.all_accounts);
  EXPECT_EQ(line.destination, "/Volumes/Disk");

  const check::CommandLine bare = parse({});
  EXPECT_EQ(bare.request, Request::check);
  EXPECT_FALSE(bare.json || bare.all_accounts || bare.destination);

  EXPECT_EQ(parse({"--", "-odd name"}).destination, "-odd name");
  EXPECT_EQ(parse({"-"}).destination, "-");
}

TEST(CheckCommandLine, UsageErrorsSayWhatWasWrong) {
  struct Case {
    std::vector<const char*> arguments;
    Request request;
    const char* error;
  };
  const Case cases[] = {
      {{"--frobnicate"}, Request::usage_error, "unknown option --frobnicate"},
      {{"-j"}, Request::usage_error, "unknown option -j"},
      {{"/a", "/b"}, Request::usage_error, "more than one destination"},
      {{"--json", "--", "/a", "/b"}, Request::usage_error, "more than one destination"},
      {{"--help", "--frobnicate"}, Request::help, ""},
      {{"--json", "--version"}, Request::version, ""},
  };
  for (const Case& c : cases) {
    const check::CommandLine line = parse(c.arguments);
    EXPECT_EQ(line.request, c.request) << c.arguments.front();
    EXPECT_EQ(line.error, c.error) << c.arguments.front();
  }
}

}  // namespace
