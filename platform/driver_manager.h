// The ODBC driver managers this program can work with, how each is told
// where the configuration files are, and what each writes into them of its
// own accord. Only the platform layer knows which one a run has: the stages
// see the standard installer API alone. A program that reads the files
// itself (the check) finds them by the same rule, without loading anything.
#pragma once

#include <span>

#include "platform/odbc_files.h"

namespace platform {

struct DriverManager {
  const char* name;          // as in ZEPHRANE_DRIVER_MANAGERS
  const char* display_name;  // as the reports name it
  const char* library_path;  // absolute, fixed when the program is built
  // Sets the variables the driver manager reads, before its library is
  // loaded, so that every file it writes is one the rule of odbc_files.h
  // names and none of its fallbacks can apply.
  void (*point_at)(const OdbcFiles& files);
  // The files those variables name for a run with `files`; false when a
  // path does not fit.
  bool (*files_in_use)(const OdbcFiles& files, ConfigPaths& paths);
  // As measured after a setup run (see the check's sandbox tests):
  bool lists_drivers;       // it adds each driver it installs to "ODBC Drivers" as "Installed"
  bool counts_usage;        // it keeps a UsageCount in each driver's section
  bool user_drivers_first;  // a user data source's driver is looked up in the user
                            // odbcinst.ini first, then in the system's
};

extern const DriverManager kUnixOdbc;
extern const DriverManager kIodbc;

// The driver managers to try, in the order fixed at build time.
std::span<const DriverManager* const> driver_managers_in_order();

}  // namespace platform
