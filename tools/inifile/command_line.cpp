/*
 * Turns the argument vector into an Invocation with the help of one table of subcommands.
 * parse_command_line looks the name up there, and the row it finds decides how many arguments must
 * follow, whether --null applies and whether FILE may be "-". print_help prints its list from the
 * same table, so the two cannot disagree on names and arguments. A failed parse has already
 * printed its message through complain.
 */
#include "command_line.h"

#include <stdio.h>
#include <string.h>

#include "output.h"

namespace inifile_tool {

namespace {

struct Subcommand {
  const char* name;
  Command command;
  const char* arguments;  // as the usage shows them
  int count;
  bool reads_only;     // takes "-" for standard input
  bool prints_fields;  // takes --null
};

// A count may not exceed 4, the size of Invocation::arguments, nor be 0, since the parser looks at
// the first argument without a further check.
constexpr Subcommand kSubcommands[] = {
    {"get", Command::get, "FILE SECTION KEY", 3, true, true},
    {"set", Command::set, "FILE SECTION KEY VALUE", 4, false, false},
    {"del", Command::del, "FILE SECTION KEY", 3, false, false},
    {"del-section", Command::del_section, "FILE SECTION", 2, false, false},
    {"sections", Command::sections, "FILE", 1, true, true},
    {"keys", Command::keys, "FILE SECTION", 2, true, true},
    {"list", Command::list, "FILE", 1, true, true},
    {"lint", Command::lint, "FILE", 1, true, false},
};

const Subcommand* find_subcommand(const char* name) {
  for (const Subcommand& subcommand : kSubcommands) {
    if (strcmp(subcommand.name, name) == 0) return &subcommand;
  }
  return nullptr;
}

// A lone "-" is an argument, so it can stand for FILE.
bool is_option(const char* argument) { return argument[0] == '-' && argument[1] != '\0'; }

}  // namespace

void print_help() {
  fputs(
      "usage: inifile [--null] COMMAND ARGUMENTS\n"
      "\n"
      "Read and change INI files such as odbc.ini. A change replaces the file\n"
      "atomically, under a lock, keeping its comments, order, mode and owner.\n"
      "\n",
      stdout);
  for (const Subcommand& subcommand : kSubcommands)
    printf("  inifile %s %s\n", subcommand.name, subcommand.arguments);
  fputs(
      "\n"
      "  -z, --null   end every printed field with a NUL byte\n"
      "  -h, --help   show this help\n"
      "      --version\n"
      "\n"
      "FILE may be - (standard input) for get, sections, keys, list and lint.\n"
      "Exit status: 0 done; 1 not found, not changed or lint findings; 2 usage;\n"
      "3 a value cut at the reader's line limit. See inifile(1).\n",
      stdout);
}

void print_usage_hint() { fputs("Try 'inifile --help'.\n", stderr); }

bool parse_command_line(int argc, char** argv, Invocation& invocation) {
  const Subcommand* subcommand = nullptr;
  int next = 1;
  for (; next < argc; ++next) {
    const char* argument = argv[next];
    if (strcmp(argument, "--") == 0) {
      ++next;
      break;
    }
    if (!is_option(argument)) {
      // The first argument after the subcommand ends the options: in "set f s k -1" the loop stops
      // at f and never looks at -1.
      if (subcommand != nullptr) break;
      subcommand = find_subcommand(argument);
      if (subcommand == nullptr) {
        complain("unknown command '%s'", argument);
        return false;
      }
      continue;
    }
    if (strcmp(argument, "-z") == 0 || strcmp(argument, "--null") == 0) {
      invocation.null_terminated = true;
    } else if (strcmp(argument, "-h") == 0 || strcmp(argument, "--help") == 0) {
      // Help and version return before the argument count is checked, so "get --help" works
      // without a FILE.
      invocation.command = Command::help;
      return true;
    } else if (strcmp(argument, "--version") == 0) {
      invocation.command = Command::version;
      return true;
    } else {
      complain("unknown option '%s'", argument);
      return false;
    }
  }
  // No subcommand is known yet when "--" came before it, as in "-- get f s k".
  if (subcommand == nullptr && next < argc) {
    subcommand = find_subcommand(argv[next]);
    if (subcommand == nullptr) {
      complain("unknown command '%s'", argv[next]);
      return false;
    }
    ++next;
  }
  if (subcommand == nullptr) {
    complain("no command given");
    return false;
  }
  // For "inifile get f s k" argc is 5 and next is 2, which leaves the 3 that get wants. An option
  // placed after them is counted too and fails here.
  if (argc - next != subcommand->count) {
    complain("usage: inifile %s %s", subcommand->name, subcommand->arguments);
    return false;
  }
  if (!subcommand->prints_fields && invocation.null_terminated) {
    complain("%s prints no fields, so --null does not apply to it", subcommand->name);
    return false;
  }
  if (!subcommand->reads_only && strcmp(argv[next], "-") == 0) {
    complain("%s changes a file in place, so FILE cannot be standard input", subcommand->name);
    return false;
  }
  invocation.command = subcommand->command;
  // The pointers are borrowed from argv, not copied.
  for (int i = 0; i < subcommand->count; ++i) invocation.arguments[i] = argv[next + i];
  return true;
}

}  // namespace inifile_tool
