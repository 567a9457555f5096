#include "check/inspector.h"

namespace check::inspecting {

using platform::Found;
using platform::PathBuf;
using platform::UniqueFd;

// The running account's home, and with --all-accounts every account the
// migration would visit: primary group 20, an absolute home other than "/"
// that is a folder (not a link) the account owns, and not a home an
// account before it had.
void Inspector::find_homes() {
  platform::RunningAccount running;
  const bool known = platform::running_account(running);
  if (known) {
    inspection_.running_account = std::string(running.name.view());
    const platform::Account account{running.uid, running.gid, running.name.c_str(),
                                    running.home.c_str()};
    add_home(account, true);
  }
  if (!request_.all_accounts) return;
  platform::Account account{};
  while (platform::next_account(account)) {
    if (account.gid != kOrdinaryUsersGroup || account.name == nullptr || account.home == nullptr) {
      continue;
    }
    if (known && account.uid == running.uid) continue;
    add_home(account, false);
  }
  platform::end_accounts();
}

void Inspector::add_home(const platform::Account& account, bool running) {
  const std::string path(account.home);
  const auto skip = [&](const char* reason) {
    inspection_.skipped_accounts.push_back({account.name, path, reason});
  };
  if (path.empty() || path.front() != '/' || path == "/")
    return skip("home is not an absolute folder");
  platform::Seen seen;
  const UniqueFd folder = platform::open_home_folder(path, seen);
  if (!folder.valid()) {
    return skip(seen.found == Found::link          ? "home is a link"
                : seen.found == Found::not_regular ? "home is not a folder"
                                                   : "home cannot be opened");
  }
  if (seen.uid != account.uid) return skip("home belongs to another account");
  for (const auto& [device, inode] : homes_seen_) {
    if (device == seen.device && inode == seen.inode) {
      return skip("home shared with an earlier account");
    }
  }
  homes_seen_.push_back({seen.device, seen.inode});
  Home home{account.name, account.uid, account.gid, account.gid == kOrdinaryUsersGroup, path};
  if (running) {
    running_home_ = home;
  } else {
    other_homes_.push_back(home);
  }
  preload_home(folder, path);
}

// Every file the check may read in a home, read now through the home's
// folder already open: a hundred homes then cost a hundred walks, not one
// walk per file and driver manager.
void Inspector::preload_home(const UniqueFd& home_folder, const std::string& home) {
  const UniqueFd library = platform::open_folder_at(home_folder, "Library");
  const UniqueFd odbc = platform::open_folder_at(library, "ODBC");
  for (const char* name : {"odbc.ini", "odbcinst.ini"}) {
    (void)load_at(odbc, home + "/Library/ODBC/" + name);
  }
  const UniqueFd preferences = platform::open_folder_at(library, "Preferences");
  for (const char* name : {"ODBC.preference", "ODBC Installer.preference"}) {
    (void)load_at(preferences, home + "/Library/Preferences/" + name);
  }
}

}  // namespace check::inspecting
