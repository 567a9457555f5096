// What the facts of a check mean: each finding says what is wrong and what
// to do about it, and the exit status follows from them. Pure: it reads an
// Inspection and nothing else.
#pragma once

#include <string>
#include <vector>

#include "check/model.h"

namespace check {

enum class Severity {
  problem,  // of ours, with the driver manager the setup uses: exit status 1
  warning,  // worth doing something about, but every data source of ours still loads
  note,     // not ours: another vendor's data source without its library
};

struct Finding {
  Severity severity;
  std::string manager;  // the driver manager's display name, or empty
  std::string what;
  std::string action;
};

inline constexpr int kHealthy = 0;
inline constexpr int kProblemsFound = 1;

[[nodiscard]] std::vector<Finding> decide(const Inspection& inspection);
[[nodiscard]] int exit_status(const std::vector<Finding>& findings);

[[nodiscard]] const char* severity_name(Severity severity);
[[nodiscard]] const char* role_name(FileRole role);
// "0664", for reports.
[[nodiscard]] std::string octal_mode(mode_t mode);
// Why a library cannot be loaded, in words, or "" when it can.
[[nodiscard]] std::string library_trouble(const Library& library);

}  // namespace check
