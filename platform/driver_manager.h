// The ODBC driver managers this program can work with, and how each is told
// where the configuration files are. Only the platform layer knows which one
// a run has: the stages see the standard installer API alone.
#pragma once

#include <span>

#include "platform/odbc_files.h"

namespace platform {

struct DriverManager {
  const char* name;          // as in ZEPHRANE_DRIVER_MANAGERS
  const char* library_path;  // absolute, fixed when the program is built
  // Sets the variables the driver manager reads, before its library is
  // loaded, so that every file it writes is one the rule of odbc_files.h
  // names and none of its fallbacks can apply.
  void (*point_at)(const OdbcFiles& files);
};

extern const DriverManager kUnixOdbc;
extern const DriverManager kIodbc;

// The driver managers to try, in the order fixed at build time.
std::span<const DriverManager* const> driver_managers_in_order();

}  // namespace platform
