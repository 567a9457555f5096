// iODBC, as measured with 3.52.9 (Debian 12's libiodbc2).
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
// - It writes no UsageCount, and SQLWriteDSNToIni also adds the data source
//   to "ODBC Data Sources".
void set_file(const char* variable, const PathBuf& folder, std::string_view name) {
  PathBuf file;
  if (folder.size() != 0 && file_in(folder, name, file)) {
    ::setenv(variable, file.c_str(), 1);
  } else {
    ::unsetenv(variable);
  }
}

void point_iodbc_at(const OdbcFiles& files) {
  set_file("SYSODBCINI", files.system_folder, "odbc.ini");
  set_file("SYSODBCINSTINI", files.system_folder, "odbcinst.ini");
  set_file("ODBCINI", files.user_folder, "odbc.ini");
  set_file("ODBCINSTINI", files.user_folder, "odbcinst.ini");
  ::unsetenv("ODBCSYSINI");
  ::unsetenv("ODBCSEARCH");
}

}  // namespace

const DriverManager kIodbc{"iodbc", ZEPHRANE_IODBCINST_LIBRARY, point_iodbc_at};

}  // namespace platform
