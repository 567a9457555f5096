// What each supported driver manager keeps where, as measured, for a program
// that reads the configuration files itself instead of asking the driver
// manager: which files a run's two modes use (by the rule of odbc_files.h
// and the variables driver_manager_*.cpp set), and what it writes into them
// of its own accord. Nothing here loads or calls a driver manager.
#pragma once

#include "platform/driver_manager.h"
#include "platform/odbc_files.h"

namespace platform {

// The configuration files one driver manager uses in one run. Empty
// paths where it has no such file.
struct ConfigPaths {
  PathBuf system_data_sources;  // the system odbc.ini
  PathBuf system_drivers;       // the odbcinst.ini system-mode calls use
  PathBuf user_data_sources;    // the user odbc.ini
  PathBuf user_drivers;         // the odbcinst.ini user-mode calls use
};

struct DriverManagerLayout {
  const DriverManager* manager;
  const char* display_name;
  // It adds each driver it installs to "ODBC Drivers" as "Installed".
  bool lists_drivers;
  // It keeps a UsageCount in each driver's section.
  bool counts_usage;
  // A user data source's driver is looked up in the user odbcinst.ini
  // first, then in the system's.
  bool user_drivers_first;
  // Fills `paths` for a run with `files`; false when a path does not fit.
  bool (*files_in_use)(const OdbcFiles& files, ConfigPaths& paths);
};

// The layout of a supported driver manager; null for one this file does
// not know.
[[nodiscard]] const DriverManagerLayout* layout_of(const DriverManager& manager);

}  // namespace platform
