// Runs the inifile tool as a process of its own, with standard input from
// nowhere, a file or a pipe, and collects what it prints and its status.
#pragma once

#include <string>
#include <vector>

namespace tool_test {

enum class Input { none, file, pipe };

struct Result {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

// `scratch` holds the captured output while the tool runs.
Result run_tool(const std::vector<std::string>& arguments, Input input,
                const std::string& input_bytes, const std::string& scratch);

}  // namespace tool_test
