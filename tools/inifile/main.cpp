// inifile(1): the INI library's reader and key writer for shell scripts.
// The command line is parsed whole before any file is touched; then one
// subcommand runs and its status is the process's.
#include <stdio.h>

#include "command_line.h"
#include "commands.h"

using namespace inifile_tool;

int main(int argc, char** argv) {
  Invocation invocation;
  if (!parse_command_line(argc, argv, invocation)) {
    print_usage_hint();
    return kUsage;
  }
  const char* const* a = invocation.arguments;
  const ReadOptions options{invocation.null_terminated};
  switch (invocation.command) {
    case Command::help: print_help(); return fflush(stdout) == 0 ? kSuccess : kFailure;
    case Command::version:
      puts("inifile " INIFILE_TOOL_VERSION);
      return fflush(stdout) == 0 ? kSuccess : kFailure;
    case Command::get: return get(options, a[0], a[1], a[2]);
    case Command::sections: return sections(options, a[0]);
    case Command::keys: return keys(options, a[0], a[1]);
    case Command::list: return list(options, a[0]);
    case Command::lint: return lint(a[0]);
    case Command::set: return set(a[0], a[1], a[2], a[3]);
    case Command::del: return remove_key(a[0], a[1], a[2]);
    case Command::del_section: return remove_section(a[0], a[1]);
    case Command::none: break;
  }
  return kUsage;
}
