// unixODBC, as measured with 2.3.11 (Debian 12).
#include <cstdlib>

#include "platform/driver_manager.h"

namespace platform {

namespace {

// - It reads ODBCSYSINI (the folder of the system odbc.ini and odbcinst.ini)
//   and ODBCINI (the user odbc.ini) once per process, on its first call.
// - SQLInstallDriverEx writes ODBCSYSINI's odbcinst.ini whatever the mode,
//   so a destination run points ODBCSYSINI at the destination's folder:
//   otherwise it would rewrite the running system's driver registration.
// - ODBCSEARCH would override the mode the stages set, and ODBCINSTINI would
//   rename the driver registry; both are cleared.
void point_unixodbc_at(const OdbcFiles& files) {
  const PathBuf& registry = files.for_destination ? files.user_folder : files.system_folder;
  ::setenv("ODBCSYSINI", registry.c_str(), 1);
  ::unsetenv("ODBCSEARCH");
  ::unsetenv("ODBCINSTINI");
  PathBuf user_file;
  if (files.user_folder.size() != 0 && file_in(files.user_folder, "odbc.ini", user_file)) {
    ::setenv("ODBCINI", user_file.c_str(), 1);
  } else {
    ::unsetenv("ODBCINI");
  }
}

}  // namespace

const DriverManager kUnixOdbc{"unixodbc", ZEPHRANE_ODBCINST_LIBRARY, point_unixodbc_at};

}  // namespace platform
