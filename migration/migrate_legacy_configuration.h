// Making sure the current ODBC configuration files exist, and importing the
// legacy preference files into them, for the system and for each account.
#pragma once

#include <string_view>

#include "outcome/stage_result.h"
#include "platform/migration_host.h"
#include "platform/report_stream.h"
#include "platform/system_log.h"

namespace migration {

[[nodiscard]] outcome::StageResult migrate_legacy_configuration(
    std::string_view destination_prefix, platform::ReportStream& report,
    platform::MigrationHost& host, platform::SystemLog& log = platform::no_system_log());

}  // namespace migration
