// The measured habits of unixODBC 2.3.11 and iODBC 3.52.9 (Debian 12), in the
// terms of the variables their backends set before loading them.
#include "platform/driver_manager_layout.h"

namespace platform {

namespace {

bool in_folder(const PathBuf& folder, std::string_view name, PathBuf& path) {
  path.clear();
  return folder.size() == 0 || file_in(folder, name, path);
}

// ODBCSYSINI names the folder of the only odbcinst.ini, used in both modes
// (so there is no user one), and of the system odbc.ini; a destination run
// points it at the destination's folder. ODBCINI names the user odbc.ini.
bool unixodbc_files(const OdbcFiles& files, ConfigPaths& paths) {
  paths.user_drivers.clear();
  const PathBuf& registry = files.for_destination ? files.user_folder : files.system_folder;
  return in_folder(registry, "odbc.ini", paths.system_data_sources) &&
         in_folder(registry, "odbcinst.ini", paths.system_drivers) &&
         in_folder(files.user_folder, "odbc.ini", paths.user_data_sources);
}

// SYSODBCINI and SYSODBCINSTINI for the system mode, ODBCINI and
// ODBCINSTINI for the user mode, drivers included.
bool iodbc_files(const OdbcFiles& files, ConfigPaths& paths) {
  return in_folder(files.system_folder, "odbc.ini", paths.system_data_sources) &&
         in_folder(files.system_folder, "odbcinst.ini", paths.system_drivers) &&
         in_folder(files.user_folder, "odbc.ini", paths.user_data_sources) &&
         in_folder(files.user_folder, "odbcinst.ini", paths.user_drivers);
}

// unixODBC writes UsageCount and no "ODBC Drivers" list; iODBC the reverse
// (both measured after a setup run, see the check's sandbox tests).
constexpr DriverManagerLayout kUnixOdbcLayout{&kUnixOdbc, "unixODBC", false, true, false,
                                              unixodbc_files};
constexpr DriverManagerLayout kIodbcLayout{&kIodbc, "iODBC", true, false, true, iodbc_files};

}  // namespace

const DriverManagerLayout* layout_of(const DriverManager& manager) {
  if (&manager == &kUnixOdbc) return &kUnixOdbcLayout;
  if (&manager == &kIodbc) return &kIodbcLayout;
  return nullptr;
}

}  // namespace platform
