// zephrane-odbc-check's command line:
//
//   zephrane-odbc-check [--json] [--all-accounts] [DESTINATION]
//   zephrane-odbc-check --help | --version
//
// Options come in any order before or after the destination; "--" ends
// them, so that a destination may begin with "-".
#pragma once

#include <optional>
#include <string>

namespace check {

enum class Request { check, help, version, usage_error };

struct CommandLine {
  Request request = Request::check;
  bool json = false;
  bool all_accounts = false;
  std::optional<std::string> destination;
  std::string error;  // for a usage error: what was wrong
};

[[nodiscard]] CommandLine parse_command_line(int argc, const char* const* argv);

// The usage text, for --help (on standard output) and after a usage error
// (on standard error).
[[nodiscard]] const char* usage_text();

}  // namespace check
