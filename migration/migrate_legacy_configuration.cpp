#include "migration/migrate_legacy_configuration.h"

#include "installer/outcome_lines.h"
#include "platform/fixed_buf.h"

namespace migration {

namespace {

using installer::StageResult;
using platform::MigrationHost;
using platform::PathBuf;
using platform::UserEntry;

// The driver manager's import tool, run by this path and never searched for.
constexpr const char* kImportTool = "/Library/Application Support/Quenthal/bin/odbcimport";

constexpr mode_t kSystemDirectoryMode = 0775;
constexpr mode_t kSystemFileMode = 0664;
constexpr uid_t kSystemOwner = 0;
constexpr gid_t kAdministratorsGroup = 80;  // "admin" on macOS

// Only accounts with this primary group are migrated: "staff", the group of
// ordinary users on macOS; service accounts and root have other groups.
constexpr gid_t kOrdinaryUsersGroup = 20;
constexpr mode_t kAccountDirectoryMode = 0755;
constexpr mode_t kAccountFileMode = 0644;

// One legacy file and the current file its configuration goes into.
struct ConfigurationPair {
  const char* legacy_name;   // in Library/Preferences
  const char* current_name;  // in Library/ODBC
  std::string_view fork_failed_line;
};

constexpr ConfigurationPair kDataSources{"ODBC.preference", "odbc.ini",
                                         installer::kOutcomeOdbcIniImportForkFailed};
constexpr ConfigurationPair kDrivers{"ODBC Installer.preference", "odbcinst.ini",
                                     installer::kOutcomeOdbcInstIniImportForkFailed};

enum class StepEnd { went_on, fork_failed };

// A step whose paths would not fit their areas is skipped whole: a shortened
// path would name some other file.
struct StepPaths {
  PathBuf legacy;
  PathBuf current;

  [[nodiscard]] bool build(std::string_view base, const ConfigurationPair& pair) {
    return legacy.assign(base) && legacy.append("/Library/Preferences/") &&
           legacy.append(pair.legacy_name) && current.assign(base) &&
           current.append("/Library/ODBC/") && current.append(pair.current_name);
  }
};

StepEnd import(const ConfigurationPair& pair, const StepPaths& paths, const UserEntry* account,
               platform::ReportStream& report, MigrationHost& host) {
  // The system's imports, and only they, carry "-system".
  const bool system = account == nullptr;
  const platform::ImportCommand command{kImportTool, paths.legacy.c_str(), paths.current.c_str(),
                                        system, account};
  if (host.run_import(command) == platform::ImportStart::ran) return StepEnd::went_on;
  report.write(pair.fork_failed_line);
  return StepEnd::fork_failed;
}

// --- The system, below the destination prefix ------------------------------

enum class MakeFolder { no, yes };

StepEnd system_step(std::string_view prefix, const ConfigurationPair& pair, MakeFolder make_folder,
                    platform::ReportStream& report, MigrationHost& host) {
  StepPaths paths;
  if (!paths.build(prefix, pair)) return StepEnd::went_on;

  if (make_folder == MakeFolder::yes) {
    PathBuf folder;  // a head of the current path, so it fits whenever that does
    if (folder.assign(prefix) && folder.append("/Library/ODBC")) {
      (void)host.mkdir(folder.c_str(), kSystemDirectoryMode);
    }
  }
  (void)host.create_if_absent(paths.current.c_str(), kSystemFileMode);
  (void)host.chmod(paths.current.c_str(), kSystemFileMode);
  (void)host.chown(paths.current.c_str(), kSystemOwner, kAdministratorsGroup);

  if (!host.exists(paths.legacy.c_str())) return StepEnd::went_on;
  return import(pair, paths, nullptr, report, host);
}

// --- An account, inside its home -------------------------------------------

// A descriptor from the host, given back to it at the end of its scope.
class HostFd {
 public:
  HostFd(MigrationHost& host, int fd) : host_(host), fd_(fd) {}
  HostFd(const HostFd&) = delete;
  HostFd& operator=(const HostFd&) = delete;
  ~HostFd() {
    if (fd_ >= 0) host_.close(fd_);
  }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  [[nodiscard]] int get() const { return fd_; }

 private:
  MigrationHost& host_;
  int fd_;
};

HostFd open_library(const UserEntry& account, MigrationHost& host) {
  const HostFd home(host, host.open_directory(account.home));
  if (!home.valid()) return HostFd(host, -1);
  return HostFd(host, host.open_directory_at(home.get(), "Library"));
}

// A legacy file counts only when neither it nor Library/Preferences is a
// link: behind a link lies something that need not be the account's.
bool legacy_file_present(const HostFd& library, const ConfigurationPair& pair,
                         MigrationHost& host) {
  const HostFd preferences(host, host.open_directory_at(library.get(), "Preferences"));
  return preferences.valid() &&
         host.presence_at(preferences.get(), pair.legacy_name) == platform::Presence::present;
}

void hand_to_account(const HostFd& file, mode_t mode, const UserEntry& account,
                     MigrationHost& host) {
  (void)host.fchmod(file.get(), mode);
  (void)host.fchown(file.get(), account.uid, account.gid);
}

// Library/ODBC and odbc.ini are made before the import, so the import, which
// runs with the account's ids, can write into them.
StepEnd account_data_sources_step(const UserEntry& account, platform::ReportStream& report,
                                  MigrationHost& host) {
  StepPaths paths;
  if (!paths.build(account.home, kDataSources)) return StepEnd::went_on;

  const HostFd library = open_library(account, host);
  if (!library.valid()) return StepEnd::went_on;
  (void)host.make_directory_at(library.get(), "ODBC", kAccountDirectoryMode);
  const HostFd folder(host, host.open_directory_at(library.get(), "ODBC"));
  if (!folder.valid()) return StepEnd::went_on;
  (void)host.fchown(folder.get(), account.uid, account.gid);

  const HostFd current(host,
                       host.create_file_at(folder.get(), kDataSources.current_name,
                                           kAccountFileMode));
  if (!current.valid() || !host.is_plain_file(current.get())) return StepEnd::went_on;
  hand_to_account(current, kAccountFileMode, account, host);

  if (!legacy_file_present(library, kDataSources, host)) return StepEnd::went_on;
  return import(kDataSources, paths, &account, report, host);
}

// odbcinst.ini is not made beforehand; whatever is there after the import,
// the import's or an older one, gets its mode and owner then.
StepEnd account_drivers_step(const UserEntry& account, platform::ReportStream& report,
                             MigrationHost& host) {
  StepPaths paths;
  if (!paths.build(account.home, kDrivers)) return StepEnd::went_on;

  const HostFd library = open_library(account, host);
  if (!library.valid()) return StepEnd::went_on;
  const HostFd folder(host, host.open_directory_at(library.get(), "ODBC"));
  if (!folder.valid()) return StepEnd::went_on;
  if (host.presence_at(folder.get(), kDrivers.current_name) == platform::Presence::symbolic_link) {
    return StepEnd::went_on;
  }

  if (legacy_file_present(library, kDrivers, host) &&
      import(kDrivers, paths, &account, report, host) == StepEnd::fork_failed) {
    return StepEnd::fork_failed;
  }

  const HostFd current(host, host.open_file_at(folder.get(), kDrivers.current_name));
  if (current.valid() && host.is_plain_file(current.get())) {
    hand_to_account(current, kAccountFileMode, account, host);
  }
  return StepEnd::went_on;
}

StepEnd account_steps(const UserEntry& account, platform::ReportStream& report,
                      MigrationHost& host) {
  if (account_data_sources_step(account, report, host) == StepEnd::fork_failed) {
    return StepEnd::fork_failed;
  }
  return account_drivers_step(account, report, host);
}

StepEnd accounts(platform::ReportStream& report, MigrationHost& host) {
  StepEnd end = StepEnd::went_on;
  UserEntry account{};
  while (end == StepEnd::went_on && host.next_user(account)) {
    const bool complete = account.home != nullptr && account.name != nullptr;
    if (complete && account.gid == kOrdinaryUsersGroup) end = account_steps(account, report, host);
  }
  host.end_users();
  return end;
}

}  // namespace

StageResult migrate_legacy_configuration(std::string_view destination_prefix,
                                         platform::ReportStream& report, MigrationHost& host) {
  const bool went_on =
      system_step(destination_prefix, kDataSources, MakeFolder::yes, report, host) ==
          StepEnd::went_on &&
      system_step(destination_prefix, kDrivers, MakeFolder::no, report, host) ==
          StepEnd::went_on &&
      accounts(report, host) == StepEnd::went_on;
  return went_on ? StageResult::succeeded : StageResult::failed;
}

}  // namespace migration
