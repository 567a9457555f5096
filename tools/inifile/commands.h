// The subcommands of inifile(1), each a function that prints its own output
// and messages and returns the process's exit status.
#pragma once

namespace inifile_tool {

// Exit statuses, the same for every subcommand.
enum Status : int {
  kSuccess = 0,
  kFailure = 1,  // not found, a refused or failed change, or lint findings
  kUsage = 2,
  kCutLine = 3,  // a value that the reader's line limit cut
};

// What a read-only subcommand prints after each field: newlines and tabs,
// or NUL bytes under --null.
struct ReadOptions {
  bool null_terminated = false;
};

// FILE may be "-" for standard input in the read-only subcommands.
int get(const ReadOptions& options, const char* file, const char* section, const char* key);
int sections(const ReadOptions& options, const char* file);
int keys(const ReadOptions& options, const char* file, const char* section);
int list(const ReadOptions& options, const char* file);
int lint(const char* file);

int set(const char* file, const char* section, const char* key, const char* value);
int remove_key(const char* file, const char* section, const char* key);
// Every section of that name goes, header and lines.
int remove_section(const char* file, const char* section);

}  // namespace inifile_tool
