#include <cstdlib>

#include "platform/environment.h"

namespace platform {

bool environment_has(const char* name) { return std::getenv(name) != nullptr; }

}  // namespace platform
