// Taking away the default data source that the setup wrote, when it is
// still the package's own.
#pragma once

#include <cstdint>

#include "outcome/stage_result.h"
#include "platform/odbc_installer.h"
#include "platform/report_stream.h"

namespace removal {

// In `mode`, removes "Local Zephrane" through SQLRemoveDSNFromIni, and its
// entry under "ODBC Data Sources" where the driver manager leaves that
// behind, only when it is still bound to the ANSI driver: its Driver entry
// names that driver or a library in that driver's bundle, or, without a
// Driver entry, its "ODBC Data Sources" entry names that driver. One its
// owner bound to another driver, and every other data source, stays as it
// is; with no "Local Zephrane" nothing is written at all.
//
// Fails, after its one line, when the driver manager refuses a removal.
[[nodiscard]] outcome::StageResult remove_default_data_source(std::uint16_t mode,
                                                              platform::ReportStream& report,
                                                              platform::OdbcInstaller& odbc);

}  // namespace removal
