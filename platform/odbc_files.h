// Where the driver manager keeps its configuration for one run, whichever
// driver manager it is. One rule for all of them:
//
//   no destination     system files  /Library/ODBC/odbc.ini, odbcinst.ini
//                      user files    <home of the running account>/Library/ODBC/...
//   a destination      system files  /Library/ODBC/...  (never written: user mode)
//                      user files    <destination>/Library/ODBC/odbc.ini, odbcinst.ini
//
// so that a destination install ("install for me only" into a home, or onto
// another volume) changes nothing of the running system's registration. A
// destination that resolves to "/" ("//", "/.") names the running system,
// whose files are the system files.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "platform/fixed_buf.h"

namespace platform {

inline constexpr std::string_view kSystemConfigFolder = "/Library/ODBC";
// The system's two files and the mode they are given; the same paths also
// follow an install destination's prefix.
inline constexpr const char* kSystemOdbcIni = "/Library/ODBC/odbc.ini";
inline constexpr const char* kSystemOdbcInstIni = "/Library/ODBC/odbcinst.ini";
inline constexpr mode_t kSystemConfigMode = 0664;
inline constexpr uid_t kSystemConfigOwner = 0;
inline constexpr gid_t kAdministratorsGroup = 80;  // the system files' group
// An account's own odbc.ini, in its home.
inline constexpr mode_t kAccountConfigMode = 0644;
inline constexpr std::string_view kConfigFolderBelowBase = "/Library/ODBC";

struct OdbcFiles {
  PathBuf system_folder;  // holds the system odbc.ini and odbcinst.ini
  PathBuf user_folder;    // holds the user odbc.ini and, where there is one, odbcinst.ini
  bool for_destination = false;
};

// The configuration files one driver manager uses in one run, by the rule
// above and the variables its backend sets. Empty paths where it has no such
// file.
struct ConfigPaths {
  PathBuf system_data_sources;  // the system odbc.ini
  PathBuf system_drivers;       // the odbcinst.ini system-mode calls use
  PathBuf user_data_sources;    // the user odbc.ini
  PathBuf user_drivers;         // the odbcinst.ini user-mode calls use
};

// Fills `files` by the rule above; false, with the user folder left empty,
// when it cannot be told (no home for the running account, or a path that
// does not fit).
[[nodiscard]] bool choose_odbc_files(bool destination_given, std::string_view prefix,
                                     OdbcFiles& files);

// As choose_odbc_files, for a prefix resolved already (destination_path.h):
// it is taken as it is, so that the files are below the very folder the
// destination was judged by.
[[nodiscard]] bool choose_resolved_odbc_files(bool destination_given,
                                              std::string_view resolved_prefix, OdbcFiles& files);

// "<folder>/<name>"; false when it does not fit.
[[nodiscard]] bool file_in(const PathBuf& folder, std::string_view name, PathBuf& path);

// As file_in, but an empty folder gives an empty path: no such file.
[[nodiscard]] bool file_in_any(const PathBuf& folder, std::string_view name, PathBuf& path);

}  // namespace platform
