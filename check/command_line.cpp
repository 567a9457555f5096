/*
 * Builds a CommandLine from argv: cli::scan_arguments sorts each argument into option or operand,
 * and the callback passes it to take_option or take_destination, which both write into the one
 * result. The request stays a check unless a helper changes it, and a helper returns false as soon
 * as help, the version or a usage error has settled it.
 */
#include "check/command_line.h"

#include <string_view>

#include "cli/option_scan.h"

namespace check {

namespace {

// False when the option ends the reading of the command line.
bool take_option(CommandLine& line, std::string_view option) {
  // The two flags let reading go on, so "--json --help" gives a help request with json already
  // set.
  if (option == "--json") {
    line.json = true;
  } else if (option == "--all-accounts") {
    line.all_accounts = true;
  } else if (option == "--help" || option == "-h") {
    line.request = Request::help;
    return false;
  } else if (option == "--version") {
    line.request = Request::version;
    return false;
  } else {
    line.request = Request::usage_error;
    line.error = "unknown option " + std::string(option);
    return false;
  }
  return true;
}

bool take_destination(CommandLine& line, std::string_view operand) {
  // The optional tells "not given" from "given but empty", so a second operand is an error even
  // when the first was "".
  if (line.destination) {
    line.request = Request::usage_error;
    line.error = "more than one destination";
    return false;
  }
  line.destination = std::string(operand);
  return true;
}

}  // namespace

CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine line;
  cli::scan_arguments(argc, argv, [&line](cli::ArgumentKind kind, std::string_view argument) {
    return kind == cli::ArgumentKind::option ? take_option(line, argument)
                                             : take_destination(line, argument);
  });
  return line;
}

const char* usage_text() {
  return "usage: zephrane-odbc-check [--json] [--all-accounts] [DESTINATION]\n"
         "\n"
         "Reports how the Halvoren Zephrane ODBC drivers are registered with each installed\n"
         "ODBC driver manager, and what is broken, without changing or loading anything.\n"
         "\n"
         "  DESTINATION     the install destination given to zephrane-odbc-setup (default /)\n"
         "  --json          one JSON document instead of the text report\n"
         "  --all-accounts  also every ordinary account's (group 20) data sources\n"
         "  --help          this text\n"
         "  --version       the program's version\n"
         "\n"
         "Exit status: 0 healthy, 1 a problem found, 2 a usage error.\n";
}

}  // namespace check
