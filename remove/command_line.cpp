#include "remove/command_line.h"

namespace removal {

namespace {

bool is_option(std::string_view argument) { return argument.size() > 1 && argument[0] == '-'; }

RemoveCommandLine usage_error(std::string_view problem, std::string_view argument) {
  return {Request::usage_error, false, {false, {}}, problem, argument};
}

}  // namespace

RemoveCommandLine read_command_line(const installer::ArgumentVector& arguments) {
  RemoveCommandLine read{Request::remove, false, {false, {}}, {}, {}};
  bool options_ended = false;
  bool destination_seen = false;
  for (int i = 1; i < arguments.count; ++i) {
    const std::string_view argument(arguments.elements[i]);
    if (!options_ended && argument == "--") {
      options_ended = true;
    } else if (!options_ended && is_option(argument)) {
      if (argument == "--all") {
        read.all = true;
      } else if (argument == "--help") {
        read.request = Request::help;
        return read;
      } else if (argument == "--version") {
        read.request = Request::version;
        return read;
      } else {
        return usage_error("unknown option", argument);
      }
    } else if (destination_seen) {
      return usage_error("too many arguments", argument);
    } else {
      destination_seen = true;
      read.destination = {argument != "/", argument != "/" ? argument : std::string_view()};
    }
  }
  return read;
}

}  // namespace removal
