// Each ordinary account's current files inside its home, and the import of
// its legacy files into them with the account's own ids.
//
// The account controls its home and could swap any name in it for a link,
// a FIFO or a hard link to a system file between a check and its use, so
// every level is opened through the one above it without following a link
// and a file is changed only through the descriptor that was checked. The
// home itself must be the account's: a home of "/", of another account, or
// shared with an account handled before would hand the account folders
// that are not its own. Inside the home, the account's files keep the modes
// it chose, less group and other write (current_file.h).
#include <sys/stat.h>

#include <vector>

#include "migration/current_file.h"
#include "migration/steps.h"
#include "migration/trust.h"

namespace migration {

namespace {

using platform::FileFacts;
using platform::MigrationHost;
using platform::UniqueFd;
using platform::UserEntry;

// Only accounts with this primary group are migrated: "staff", the group of
// ordinary users on macOS; service accounts and root have other groups.
constexpr gid_t kOrdinaryUsersGroup = 20;
constexpr mode_t kAccountDirectoryMode = 0755;
constexpr mode_t kAccountFileMode = platform::kAccountConfigMode;

struct FileIdentity {
  dev_t device;
  ino_t inode;
  bool operator==(const FileIdentity&) const = default;
};

// A legacy file counts only when it is a plain file reached without a link:
// behind a link lies something that need not be the account's, and a FIFO
// would keep the import tool waiting.
// One that is there and is left out gets a record saying why.
bool legacy_file_present(const StepContext& context, const UniqueFd& library,
                         const ConfigurationPair& pair, const StepPaths& paths) {
  MigrationHost& host = context.host;
  const UniqueFd preferences(host, host.open_directory_at(library.get(), "Preferences"));
  if (!preferences.valid()) return false;
  FileFacts facts{};
  const char* refusal = legacy_file_refusal(host, preferences.get(), pair.legacy_name, facts);
  if (refusal == nullptr) return true;
  if (*refusal != '\0') record_skipped(context, paths, refusal);
  return false;
}

FileKeeper keeper_of(const UserEntry& account) {
  return {account.uid, account.gid, TreeKind::account};
}

// Library/ODBC and odbc.ini are made before the import, so the import, which
// runs with the account's ids, can write into them.
StepEnd data_sources_step(const StepContext& context, const UserEntry& account,
                          const UniqueFd& home) {
  StepPaths paths;
  if (!paths.build(account.home, kDataSources)) return StepEnd::stage_goes_on;
  MigrationHost& host = context.host;

  const UniqueFd library(host, host.open_directory_at(home.get(), "Library"));
  if (!library.valid()) return StepEnd::stage_goes_on;
  (void)host.make_directory_at(library.get(), "ODBC", kAccountDirectoryMode);
  const UniqueFd folder(host, host.open_directory_at(library.get(), "ODBC"));
  if (!folder.valid()) return StepEnd::stage_goes_on;
  (void)host.fchown(folder.get(), account.uid, account.gid);

  {
    // Closed before the import: the INI writer waits for a file that
    // someone holds open for writing to be let go.
    const platform::OpenedFile opened =
        host.create_file_at(folder.get(), kDataSources.current_name, kAccountFileMode);
    const UniqueFd current(host, opened.fd);
    if (!settle_current_file(host, current, opened.made, keeper_of(account), kAccountFileMode)) {
      return StepEnd::stage_goes_on;
    }
  }

  if (!legacy_file_present(context, library, kDataSources, paths)) return StepEnd::stage_goes_on;
  return import(context, kDataSources, paths, &account, ImportScope::account);
}

// odbcinst.ini is not made beforehand; the import, with the account's ids,
// makes it when it is missing. One that is there and not the account's is
// left alone, and so is whatever is not the account's after the import.
StepEnd drivers_step(const StepContext& context, const UserEntry& account, const UniqueFd& home) {
  StepPaths paths;
  if (!paths.build(account.home, kDrivers)) return StepEnd::stage_goes_on;
  MigrationHost& host = context.host;

  const UniqueFd library(host, host.open_directory_at(home.get(), "Library"));
  if (!library.valid()) return StepEnd::stage_goes_on;
  const UniqueFd folder(host, host.open_directory_at(library.get(), "ODBC"));
  if (!folder.valid()) return StepEnd::stage_goes_on;
  if (host.presence_at(folder.get(), kDrivers.current_name) == platform::Presence::symbolic_link) {
    return StepEnd::stage_goes_on;
  }
  {
    const UniqueFd before(host, host.open_file_at(folder.get(), kDrivers.current_name));
    if (before.valid() && !plain_file_of(host, before, account.uid)) return StepEnd::stage_goes_on;
  }

  if (legacy_file_present(context, library, kDrivers, paths) &&
      import(context, kDrivers, paths, &account, ImportScope::account) == StepEnd::fork_failed) {
    return StepEnd::fork_failed;
  }

  const UniqueFd current(host, host.open_file_at(folder.get(), kDrivers.current_name));
  (void)settle_current_file(host, current, false, keeper_of(account), kAccountFileMode);
  return StepEnd::stage_goes_on;
}

bool is_ordinary_account(const UserEntry& account) {
  return account.name != nullptr && account.home != nullptr && account.gid == kOrdinaryUsersGroup;
}

// An absolute home other than "/", a folder the account owns, and none that
// an account before it in this run had.
bool home_is_the_accounts_own(MigrationHost& host, const UserEntry& account, const UniqueFd& home,
                              std::vector<FileIdentity>& homes_seen) {
  FileFacts facts{};
  if (!home.valid() || !host.facts(home.get(), facts)) return false;
  if (!S_ISDIR(facts.mode) || facts.uid != account.uid) return false;
  const FileIdentity identity{facts.device, facts.inode};
  for (const FileIdentity& seen : homes_seen) {
    if (seen == identity) return false;
  }
  homes_seen.push_back(identity);
  return true;
}

StepEnd one_account(const StepContext& context, const UserEntry& account,
                    std::vector<FileIdentity>& homes_seen) {
  const std::string_view home_path(account.home);
  if (home_path.empty() || home_path.front() != '/' || home_path == "/") {
    return StepEnd::stage_goes_on;
  }
  const UniqueFd home(context.host, context.host.open_directory(account.home));
  if (!home_is_the_accounts_own(context.host, account, home, homes_seen)) {
    return StepEnd::stage_goes_on;
  }
  if (data_sources_step(context, account, home) == StepEnd::fork_failed) {
    return StepEnd::fork_failed;
  }
  return drivers_step(context, account, home);
}

}  // namespace

StepEnd account_steps(const StepContext& context) {
  std::vector<FileIdentity> homes_seen;
  StepEnd end = StepEnd::stage_goes_on;
  UserEntry account{};
  while (end == StepEnd::stage_goes_on && context.host.next_user(account)) {
    if (is_ordinary_account(account)) end = one_account(context, account, homes_seen);
  }
  context.host.end_users();
  return end;
}

}  // namespace migration
