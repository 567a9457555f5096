#pragma once

#include "platform/authorization.h"

namespace installer {

enum class StageResult { succeeded, failed };

enum class RightsOutcome { proceed, relaunched, refused };

struct RightsResult {
  RightsOutcome outcome;
  platform::AuthorizationRef authorization;  // null when none was created
};

}  // namespace installer
