// Obtaining the administrator right before the run touches the system's
// ODBC configuration.
#pragma once

#include <string_view>

#include "installer/command_line.h"
#include "installer/stage_results.h"
#include "platform/authorization.h"
#include "platform/report_stream.h"

namespace installer {

[[nodiscard]] RightsResult acquire_admin_rights(const ArgumentVector& arguments,
                                                std::string_view destination_prefix,
                                                bool command_line_install,
                                                platform::ReportStream& report,
                                                platform::Authorization& authorization);

}  // namespace installer
