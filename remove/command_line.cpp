/*
 * Builds one RemoveCommandLine in a single scan: options go to take_option, the destination is
 * kept by the lambda, and either can stop the scan by returning false.
 */
#include "remove/command_line.h"

#include "cli/option_scan.h"

namespace removal {

namespace {

RemoveCommandLine usage_error(std::string_view problem, std::string_view argument) {
  return {Request::usage_error, false, {false, {}}, problem, argument};
}

// False when the option ends the reading of the command line.
bool take_option(RemoveCommandLine& read, std::string_view option) {
  if (option == "--all") {
    read.all = true;
    return true;
  }
  if (option == "--help") {
    read.request = Request::help;
  } else if (option == "--version") {
    read.request = Request::version;
  } else {
    // Replaces the whole result, so an --all or a destination read earlier is dropped.
    read = usage_error("unknown option", option);
  }
  return false;
}

}  // namespace

RemoveCommandLine read_command_line(const installer::ArgumentVector& arguments) {
  RemoveCommandLine read{Request::remove, false, {false, {}}, {}, {}};
  // Kept apart from destination.given, which stays false for "/": with "/ /opt" the second
  // argument is still one too many.
  bool destination_seen = false;
  cli::scan_arguments(
      arguments.count, arguments.elements, [&](cli::ArgumentKind kind, std::string_view argument) {
        if (kind == cli::ArgumentKind::option) return take_option(read, argument);
        if (destination_seen) {
          read = usage_error("too many arguments", argument);
          return false;
        }
        destination_seen = true;
        // "/" gives {false, ""}, while an empty argument gives {true, ""}.
        read.destination = {argument != "/", argument != "/" ? argument : std::string_view()};
        return true;
      });
  return read;
}

}  // namespace removal
