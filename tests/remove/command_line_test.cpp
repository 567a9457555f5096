/*
 * Checks how the remove command's arguments become a request, the --all flag and a destination.
 * One table drives most of it: each row is read once, and the fields compared depend on the
 * request the row expects. A separate test covers a vector with no elements.
 */
#include "remove/command_line.h"

#include <gtest/gtest.h>

#include <string>

#include "args.h"

namespace {

using removal::Request;
using testing_args::Args;

// The flag and destination fields count only for Request::remove, and the problem only for a usage
// error. A help or version row is checked for its request alone.
struct Case {
  Args args;  // element 0 first
  Request request;
  bool all;
  bool given;
  std::string prefix;
  std::string problem;  // for usage errors: "problem: argument"
};

// Joins the two parts of a usage error so that a row can state them as one string, such as
// "unknown option: -x".
std::string describe(const removal::RemoveCommandLine& read) {
  return std::string(read.problem) + ": " + std::string(read.argument);
}

TEST(RemoveCommandLine, ReadsOptionsAndTheDestinationByTheSetupsRule) {
  // Arguments are read from left to right, and the first one that settles the request wins:
  // --version before --bogus gives the version, --bogus before --help an error. A lone "/" means
  // the same as no destination, yet it still uses up the single place for one, so a second "/" is
  // one too many. After "--", a later --all is a surplus destination, not an option.
  const Case cases[] = {
      {{"remove"}, Request::remove, false, false, "", ""},
      {{"remove", "--all"}, Request::remove, true, false, "", ""},
      {{"remove", "/"}, Request::remove, false, false, "", ""},
      {{"remove", "/Volumes/Disk"}, Request::remove, false, true, "/Volumes/Disk", ""},
      {{"remove", "--all", "/Volumes/Disk"}, Request::remove, true, true, "/Volumes/Disk", ""},
      {{"remove", "/Volumes/Disk", "--all"}, Request::remove, true, true, "/Volumes/Disk", ""},
      {{"remove", "--all", "--all"}, Request::remove, true, false, "", ""},
      // Given, and taken unchanged, as element 2 is for the setup.
      {{"remove", ""}, Request::remove, false, true, "", ""},
      {{"remove", "//"}, Request::remove, false, true, "//", ""},
      {{"remove", "Disk/"}, Request::remove, false, true, "Disk/", ""},
      {{"remove", "-"}, Request::remove, false, true, "-", ""},
      // "--" ends the options: what follows is a destination, whatever it looks like.
      {{"remove", "--", "--all"}, Request::remove, false, true, "--all", ""},
      {{"remove", "--all", "--", "-postinstall"}, Request::remove, true, true, "-postinstall", ""},
      {{"remove", "--", "/"}, Request::remove, false, false, "", ""},
      {{"remove", "--help"}, Request::help, false, false, "", ""},
      {{"remove", "--version", "--bogus"}, Request::version, false, false, "", ""},
      {{"remove", "/a", "--help", "/b"}, Request::help, false, true, "/a", ""},
      {{"remove", "--bogus", "--help"},
       Request::usage_error,
       false,
       false,
       "",
       "unknown option: --bogus"},
      {{"remove", "-x"}, Request::usage_error, false, false, "", "unknown option: -x"},
      {{"remove", "-all"}, Request::usage_error, false, false, "", "unknown option: -all"},
      {{"remove", "--ALL"}, Request::usage_error, false, false, "", "unknown option: --ALL"},
      {{"remove", "-postinstall", "/"},
       Request::usage_error,
       false,
       false,
       "",
       "unknown option: -postinstall"},
      {{"remove", "/a", "/b"}, Request::usage_error, false, false, "", "too many arguments: /b"},
      {{"remove", "/", "/"}, Request::usage_error, false, false, "", "too many arguments: /"},
      {{"remove", "--", "/a", "--all"},
       Request::usage_error,
       false,
       false,
       "",
       "too many arguments: --all"},
  };
  for (const Case& c : cases) {
    const removal::RemoveCommandLine read = removal::read_command_line(c.args.vector());
    std::string shown;
    const installer::ArgumentVector vector = c.args.vector();
    // Starts at 1 to leave out the program name. The quotes make an empty argument visible in the
    // trace.
    for (int i = 1; i < vector.count; ++i) shown += "'" + std::string(vector.elements[i]) + "' ";
    SCOPED_TRACE(shown);
    EXPECT_EQ(read.request, c.request);
    if (c.request == Request::usage_error) {
      EXPECT_EQ(describe(read), c.problem);
      continue;
    }
    if (c.request != Request::remove) continue;
    EXPECT_EQ(read.all, c.all);
    EXPECT_EQ(read.destination.given, c.given);
    EXPECT_EQ(read.destination.prefix, c.prefix);
  }
}

TEST(RemoveCommandLine, AnEmptyArgumentVectorRemovesSystemWide) {
  // With a count of 0 there is not even a program name, so the reader must not touch the null
  // element pointer. The result equals that of a bare "remove".
  const removal::RemoveCommandLine read = removal::read_command_line({0, nullptr});
  EXPECT_EQ(read.request, Request::remove);
  EXPECT_FALSE(read.all);
  EXPECT_FALSE(read.destination.given);
}

}  // namespace
