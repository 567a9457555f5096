// The outcome line for an installer call that the driver manager refused.
#pragma once

#include <string_view>

#include "platform/odbc_installer.h"
#include "platform/report_stream.h"

namespace registration {

// Writes "Failed (<context><reason>)\n".
void report_failure(platform::ReportStream& report, std::string_view context,
                    std::string_view reason);

// report_failure with the text of the driver manager's first error record
// as the reason, or `no_reason` when it queued none.
void report_installer_refusal(platform::OdbcInstaller& odbc, platform::ReportStream& report,
                              std::string_view context, std::string_view no_reason);

}  // namespace registration
