/*
 * Checks how cli::scan_arguments sorts a command line into options and operands, and where it
 * stops. Each test passes its arguments to scanned, whose callback turns every report into text,
 * so one string comparison covers the kind, the order and the stopping point at once.
 */
#include "cli/option_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each argument as "o:<option>" or "p:<operand>", joined by spaces; the scan
// stops after the argument `stop_at` when it is seen.
std::string scanned(std::vector<const char*> line, std::string_view stop_at = {}) {
  // Takes the place of argv[0], which the scan does not report; without it the first argument
  // under test would be missing from the result.
  line.insert(line.begin(), "program");
  std::string seen;
  cli::scan_arguments(int(line.size()), line.data(),
                      [&](cli::ArgumentKind kind, std::string_view argument) {
                        if (!seen.empty()) seen += ' ';
                        seen += kind == cli::ArgumentKind::option ? "o:" : "p:";
                        seen += argument;
                        // The argument was appended above before this comparison, so the one that
                        // ends the scan still shows in the result.
                        return argument != stop_at;
                      });
  return seen;
}

TEST(OptionScan, TellsOptionsFromOperandsWhereverTheyStand) {
  struct Case {
    const char* what;
    std::vector<const char*> line;
    const char* expected;
  };
  const Case cases[] = {
      {"nothing after the program's path", {}, ""},
      {"options before and after an operand", {"-a", "dest", "--b"}, "o:-a p:dest o:--b"},
      {"a lone dash is an operand", {"-", "-x"}, "p:- o:-x"},
      {"\"--\" ends the options and is left out", {"--", "-a", "--b"}, "p:-a p:--b"},
      {"a second \"--\" is an operand", {"-a", "--", "--"}, "o:-a p:--"},
      {"an empty argument is an operand", {""}, "p:"},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(scanned(each.line), each.expected) << each.what;
  }
}

TEST(OptionScan, StopsAtTheFirstArgumentThatEndsTheReading) {
  EXPECT_EQ(scanned({"-a", "--help", "--version", "dest"}, "--help"), "o:-a o:--help");
  EXPECT_EQ(scanned({"one", "two", "three"}, "two"), "p:one p:two");
}

}  // namespace
