// Writing the default data source and pointing every data source of either
// driver at the freshly installed driver library.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/file_system.h"
#include "platform/odbc_installer.h"

namespace registration {

inline constexpr const char* kDefaultDataSource = "Local Zephrane";
inline constexpr const char* kDataSourcesSection = "ODBC Data Sources";
// The driver manager resolves this name for the configuration mode in force.
inline constexpr const char* kDataSourceFile = "odbc.ini";

// Room for the data-source names of one mode, NUL-separated, ended by an
// empty name. Names past this are not visited.
inline constexpr std::size_t kNameAreaSize = 32000;
// One "ODBC Data Sources" entry: the name of the driver a data source uses.
inline constexpr std::size_t kValueAreaSize = 4096;

// Cannot fail and reports nothing: missing files, sections and keys count as
// empty.
void repair_data_sources(std::uint16_t registration_mode, std::string_view destination_prefix,
                         platform::OdbcInstaller& odbc, platform::FileSystem& files);

}  // namespace registration
