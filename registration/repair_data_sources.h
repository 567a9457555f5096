// Writing the default data source and pointing every data source of either
// driver at the freshly installed driver library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "outcome/stage_result.h"
#include "platform/file_system.h"
#include "platform/odbc_installer.h"
#include "platform/report_stream.h"
#include "platform/system_log.h"
#include "registration/data_source_names.h"

namespace registration {

inline constexpr const char* kDefaultDataSource = "Local Zephrane";
inline constexpr const char* kDataSourcesSection = "ODBC Data Sources";
// The driver manager resolves this name for the configuration mode in force.
inline constexpr const char* kDataSourceFile = "odbc.ini";

// One "ODBC Data Sources" entry: the name of the driver a data source uses.
inline constexpr std::size_t kValueAreaSize = 4096;

// Writes the default data source, then points every data source of either
// driver, in the registration mode and (after a system registration) in
// user mode, at the fresh driver library; missing files, sections and keys
// count as empty. Every driver-manager call's result is examined: the first
// that fails ends the stage with one failure line naming what it was for,
// the entry and the driver manager's message, and the system files' modes
// are then left as they are. Each file whose data sources were repointed
// gets one record: how many, and the first few names.
[[nodiscard]] outcome::StageResult repair_data_sources(
    std::uint16_t registration_mode, std::string_view destination_prefix,
    platform::ReportStream& report, platform::OdbcInstaller& odbc, platform::FileSystem& files,
    platform::SystemLog& log = platform::no_system_log());

}  // namespace registration
