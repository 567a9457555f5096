// Registering the package's two drivers with the ODBC driver manager.
#pragma once

#include <cstdint>
#include <string_view>

#include "outcome/stage_result.h"
#include "platform/fixed_buf.h"
#include "platform/odbc_installer.h"
#include "platform/report_stream.h"
#include "registration/driver_table.h"

namespace registration {

// The attribute list area serves both drivers in turn.
inline constexpr std::size_t kAttributeListSize = 4096;
using AttributeList = platform::FixedBuf<kAttributeListSize>;

struct RegistrationResult {
  outcome::StageResult result;
  std::uint16_t mode;  // ODBC_USER_DSN with a destination, else ODBC_SYSTEM_DSN
};

// Whether a destination leaves room for both drivers' attribute lists, and so
// for every path below it that a run composes. Checked before the first
// installation call, so that a destination too long for the second list
// cannot leave the first driver registered alone.
[[nodiscard]] bool both_lists_fit(std::string_view prefix);

// The driver-description list of SQLInstallDriverEx: each formatted template
// followed by a NUL, and one more NUL at the end. False, with `list` empty,
// when it does not fit.
[[nodiscard]] bool build_attribute_list(const DriverRow& driver, std::string_view prefix,
                                        AttributeList& list);

[[nodiscard]] RegistrationResult register_drivers(bool destination_given,
                                                  std::string_view destination_prefix,
                                                  platform::ReportStream& report,
                                                  platform::OdbcInstaller& odbc);

}  // namespace registration
