// iODBC, as measured with 3.52.9 (Debian 12's libiodbc2).
#include <array>
#include <cstdlib>

#include "platform/driver_manager.h"

namespace platform {

namespace {

// - It reads four file names on every call: SYSODBCINI and SYSODBCINSTINI
//   for the system mode, ODBCINI and ODBCINSTINI for the user mode; it
//   follows the mode for drivers too. ODBCSYSINI means nothing to it.
// - Where a named file cannot be made it silently writes /etc/odbc.ini or
//   $HOME/.odbc.ini instead and still says TRUE, so all four are always set
//   and HOME is the account's: a fallback then lands nowhere unexpected.
// - It writes no UsageCount; it lists each driver in "ODBC Drivers", and
//   SQLWriteDSNToIni also adds the data source to "ODBC Data Sources".
struct FileVariable {
  const char* variable;
  PathBuf OdbcFiles::*folder;
  const char* name;
  PathBuf ConfigPaths::*path;
};

constexpr std::array<FileVariable, 4> kFileVariables{{
    {"SYSODBCINI", &OdbcFiles::system_folder, "odbc.ini", &ConfigPaths::system_data_sources},
    {"SYSODBCINSTINI", &OdbcFiles::system_folder, "odbcinst.ini", &ConfigPaths::system_drivers},
    {"ODBCINI", &OdbcFiles::user_folder, "odbc.ini", &ConfigPaths::user_data_sources},
    {"ODBCINSTINI", &OdbcFiles::user_folder, "odbcinst.ini", &ConfigPaths::user_drivers},
}};

void point_iodbc_at(const OdbcFiles& files) {
  for (const FileVariable& each : kFileVariables) {
    PathBuf file;
    if (file_in_any(files.*each.folder, each.name, file) && file.size() != 0) {
      ::setenv(each.variable, file.c_str(), 1);
    } else {
      ::unsetenv(each.variable);
    }
  }
  ::unsetenv("ODBCSYSINI");
  ::unsetenv("ODBCSEARCH");
}

bool iodbc_files_in_use(const OdbcFiles& files, ConfigPaths& paths) {
  for (const FileVariable& each : kFileVariables) {
    if (!file_in_any(files.*each.folder, each.name, paths.*each.path)) return false;
  }
  return true;
}

}  // namespace

const DriverManager kIodbc{"iodbc",
                           "iODBC",
                           ZEPHRANE_IODBCINST_LIBRARY,
                           point_iodbc_at,
                           iodbc_files_in_use,
                           /*lists_drivers=*/true,
                           /*counts_usage=*/false,
                           /*user_drivers_first=*/true};

}  // namespace platform
