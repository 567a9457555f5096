// The removal's command line: zephrane-odbc-remove [--all] [DESTINATION].
#pragma once

#include <string_view>

#include "installer/command_line.h"

namespace removal {

enum class Request { remove, help, version, usage_error };

struct RemoveCommandLine {
  Request request;
  bool all;                            // --all: remove the drivers whatever their usage count
  installer::Destination destination;  // as element 2 gives it to the setup
  // For a usage error: what is wrong, and the argument it is wrong about.
  std::string_view problem;
  std::string_view argument;
};

// Options may come before or after the destination, "--" ends them, and the
// first of --help and --version wins over what follows. An unknown option or
// a second destination is a usage error. The destination follows the
// setup's rule for element 2: given unless it is exactly "/", and used
// unchanged, empty or relative as it may be.
RemoveCommandLine read_command_line(const installer::ArgumentVector& arguments);

inline constexpr std::string_view kUsage = "Usage: zephrane-odbc-remove [--all] [DESTINATION]\n";
inline constexpr std::string_view kHelp =
    "Usage: zephrane-odbc-remove [--all] [DESTINATION]\n"
    "Take the Halvoren Zephrane ODBC drivers and their default data source \"Local Zephrane\"\n"
    "away from the ODBC driver manager: the opposite of a zephrane-odbc-setup run.\n"
    "\n"
    "  DESTINATION  the install destination the setup was given; without one, or with \"/\",\n"
    "               the system-wide registration\n"
    "  --all        remove the drivers even where the driver manager still counts other\n"
    "               installs that use them\n"
    "  --help       show this help and exit\n"
    "  --version    show the version and exit\n"
    "\n"
    "The outcome, \"OK\" or \"Failed (...)\", is appended to /nonexist/qad.log when that can be\n"
    "opened, and otherwise written to standard error; the exit status is 0 either way,\n"
    "and 2 for a usage error.\n";

}  // namespace removal
