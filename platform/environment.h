#pragma once

namespace platform {

// True when the variable is present in the environment, even with an empty value.
bool environment_has(const char* name);

}  // namespace platform
