// inifile's command line: an optional --null, a subcommand and its fixed
// arguments. Options stand before the subcommand's first argument, so that
// a value such as "-1" is never taken for one; "--" ends them early.
#pragma once

namespace inifile_tool {

enum class Command { none, help, version, get, set, del, del_section, sections, keys, list, lint };

struct Invocation {
  Command command = Command::none;
  bool null_terminated = false;
  const char* arguments[4] = {};  // FILE first, then the subcommand's own
};

// Fills `invocation`, or says on standard error what is wrong and returns
// false (exit status 2).
[[nodiscard]] bool parse_command_line(int argc, char** argv, Invocation& invocation);

void print_help();
void print_usage_hint();

}  // namespace inifile_tool
