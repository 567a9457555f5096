#include "installer/admin_rights.h"

namespace installer {

// Placeholder until the authorization layer lands: the run goes on with the
// rights the process already has.
RightsResult acquire_admin_rights(const ArgumentVector&, std::string_view, bool,
                                  platform::ReportStream&, platform::Authorization&) {
  return {RightsOutcome::proceed, nullptr};
}

}  // namespace installer
