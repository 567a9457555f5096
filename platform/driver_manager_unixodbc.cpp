// unixODBC, as measured with 2.3.11 (Debian 12).
#include <cstdlib>

#include "platform/driver_manager.h"

namespace platform {

namespace {

// - It reads ODBCSYSINI (the folder of the system odbc.ini and odbcinst.ini)
//   and ODBCINI (the user odbc.ini) once per process, on its first call.
//   The one odbcinst.ini serves both modes, so there is no user one.
// - SQLInstallDriverEx writes ODBCSYSINI's odbcinst.ini whatever the mode,
//   so a destination run points ODBCSYSINI at the destination's folder:
//   otherwise it would rewrite the running system's driver registration.
// - ODBCSEARCH would override the mode the stages set, and ODBCINSTINI would
//   rename the driver registry; both are cleared.
// - It writes UsageCount and no "ODBC Drivers" list.
const PathBuf& registry_folder(const OdbcFiles& files) {
  return files.for_destination ? files.user_folder : files.system_folder;
}

bool user_data_sources(const OdbcFiles& files, PathBuf& path) {
  return file_in_any(files.user_folder, "odbc.ini", path);
}

void point_unixodbc_at(const OdbcFiles& files) {
  ::setenv("ODBCSYSINI", registry_folder(files).c_str(), 1);
  ::unsetenv("ODBCSEARCH");
  ::unsetenv("ODBCINSTINI");
  PathBuf user_file;
  if (user_data_sources(files, user_file) && user_file.size() != 0) {
    ::setenv("ODBCINI", user_file.c_str(), 1);
  } else {
    ::unsetenv("ODBCINI");
  }
}

bool unixodbc_files_in_use(const OdbcFiles& files, ConfigPaths& paths) {
  paths.user_drivers.clear();
  const PathBuf& registry = registry_folder(files);
  return file_in_any(registry, "odbc.ini", paths.system_data_sources) &&
         file_in_any(registry, "odbcinst.ini", paths.system_drivers) &&
         user_data_sources(files, paths.user_data_sources);
}

}  // namespace

const DriverManager kUnixOdbc{"unixodbc",
                              "unixODBC",
                              ZEPHRANE_ODBCINST_LIBRARY,
                              point_unixodbc_at,
                              unixodbc_files_in_use,
                              /*lists_drivers=*/false,
                              /*counts_usage=*/true,
                              /*user_drivers_first=*/false};

}  // namespace platform
