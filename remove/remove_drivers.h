// Taking the package's two drivers away from the driver manager: the
// opposite of registering them.
#pragma once

#include <cstdint>
#include <string_view>

#include "outcome/stage_result.h"
#include "platform/odbc_installer.h"
#include "platform/report_stream.h"

namespace removal {

struct DriverRemovalResult {
  outcome::StageResult result;
  std::uint16_t mode;     // ODBC_USER_DSN with a destination, else ODBC_SYSTEM_DSN
  bool ansi_driver_gone;  // no install counts on the ANSI driver any more
  // The highest usage count the driver manager still keeps on either
  // driver after the removal: other installs' uses, which keep the drivers.
  std::uint32_t count_left = 0;
};

// Removes the ANSI and then the Unicode driver through SQLRemoveDriver, in
// the mode the setup registered them in, leaving the data sources that use
// them alone. Where the driver manager keeps a usage count, one removal
// takes away one setup's use and the driver stays while others remain;
// `whatever_the_count` removes it all the same. A driver that is not
// registered is no error, so a second run changes nothing.
//
// Fails, after its one line, when the driver manager is absent, the
// destination is longer than any the setup takes, or the driver manager
// refuses a removal; a driver removed before that stays removed.
[[nodiscard]] DriverRemovalResult remove_drivers(bool destination_given,
                                                 std::string_view destination_prefix,
                                                 bool whatever_the_count,
                                                 platform::ReportStream& report,
                                                 platform::OdbcInstaller& odbc);

}  // namespace removal
