#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/odbc_files.h"

namespace platform {

namespace {

// The destination as the paths below it are written: resolved once, so that
// "//" or "/." is known for the running system, and empty for "/".
bool destination_base(std::string_view prefix, PathBuf& base) {
  PathBuf given;
  if (!given.assign(prefix)) return false;
  char* resolved = ::realpath(given.c_str(), nullptr);
  // A destination that does not exist yet is taken as given: nothing below
  // it can be found, and the driver manager's calls then fail there.
  const bool fits = resolved != nullptr ? base.assign(resolved) : base.assign(prefix);
  std::free(resolved);
  if (fits && base.view() == "/") base.clear();
  return fits;
}

// The user files belong to the account the process runs as, whatever HOME says.
bool running_accounts_home(PathBuf& home) {
  const passwd* account = ::getpwuid(::geteuid());
  return account != nullptr && account->pw_dir != nullptr && home.assign(account->pw_dir);
}

// Fills `files` with the user folder below `base`, or with the running
// account's home when no destination is given.
template <typename FindBase>
bool choose_files(bool destination_given, OdbcFiles& files, FindBase find_base) {
  files.user_folder.clear();
  files.for_destination = destination_given;
  if (!files.system_folder.assign(kSystemConfigFolder)) return false;
  PathBuf base;
  const bool found = destination_given ? find_base(base) : running_accounts_home(base);
  if (!found) return false;
  if (!files.user_folder.assign(base.view()) || !files.user_folder.append(kConfigFolderBelowBase)) {
    files.user_folder.clear();
    return false;
  }
  return true;
}

}  // namespace

bool choose_odbc_files(bool destination_given, std::string_view prefix, OdbcFiles& files) {
  return choose_files(destination_given, files,
                      [&](PathBuf& base) { return destination_base(prefix, base); });
}

bool choose_resolved_odbc_files(bool destination_given, std::string_view resolved_prefix,
                                OdbcFiles& files) {
  return choose_files(destination_given, files,
                      [&](PathBuf& base) { return base.assign(resolved_prefix); });
}

bool file_in(const PathBuf& folder, std::string_view name, PathBuf& path) {
  return path.assign(folder.view()) && path.append("/") && path.append(name);
}

bool file_in_any(const PathBuf& folder, std::string_view name, PathBuf& path) {
  path.clear();
  return folder.size() == 0 || file_in(folder, name, path);
}

}  // namespace platform
