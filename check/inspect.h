// Gathering the facts of one check from the configuration files themselves:
// which driver managers are installed (told by their library files, never
// by loading them), which files each uses by the setup's own rule, what
// those files register, and what the libraries they name are.
#pragma once

#include <optional>
#include <string>

#include "check/model.h"

namespace check {

struct CheckRequest {
  std::optional<std::string> destination;  // as given; "/" is the running system
  bool all_accounts = false;
};

void inspect(const CheckRequest& request, Inspection& inspection);

}  // namespace check
