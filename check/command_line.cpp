#include "check/command_line.h"

#include <string_view>

namespace check {

CommandLine parse_command_line(int argc, const char* const* argv) {
  CommandLine line;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (!options_ended && argument.size() > 1 && argument.front() == '-') {
      if (argument == "--") {
        options_ended = true;
      } else if (argument == "--json") {
        line.json = true;
      } else if (argument == "--all-accounts") {
        line.all_accounts = true;
      } else if (argument == "--help" || argument == "-h") {
        line.request = Request::help;
        return line;
      } else if (argument == "--version") {
        line.request = Request::version;
        return line;
      } else {
        line.request = Request::usage_error;
        line.error = "unknown option " + std::string(argument);
        return line;
      }
    } else if (line.destination) {
      line.request = Request::usage_error;
      line.error = "more than one destination";
      return line;
    } else {
      line.destination = std::string(argument);
    }
  }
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
