// The facts one check gathers, as plain records: what the inspection
// (inspect.h) fills in from the files and what the decisions (decide.h) and
// the two reports read. Nothing here touches the operating system, so the
// decisions can be tested on records built by hand.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "check/ini_model.h"
#include "platform/driver_manager.h"
#include "platform/inspected_files.h"
#include "registration/driver_table.h"

namespace check {

// The most of a configuration file that is read: far beyond any real
// odbc.ini (a thousand data sources take some 100 KB), small enough that a
// file made huge on purpose costs a fraction of a second.
inline constexpr off_t kMaxConfigFileBytes = 8 << 20;

// The permission bits and owner the setup leaves on a file. An account's
// file keeps the mode its owner chose, less group and other write: then any
// mode without those is as right, `mode` is the one a file the setup makes
// gets, and only the user id is the setup's to fix.
struct ExpectedAttributes {
  mode_t mode = 0;
  bool keeps_owners_mode = false;
  uid_t uid = 0;
  gid_t gid = 0;
};

// One configuration file, read once however many driver managers use it.
struct ConfigFile {
  std::string path;
  platform::Seen seen;
  std::optional<ExpectedAttributes> expected;  // none where the setup fixes nothing
  bool read = false;                           // `content` holds the whole file
  IniModel content;

  [[nodiscard]] bool as_expected() const;
};

enum class FileRole { system_data_sources, system_drivers, user_data_sources, user_drivers };

struct FileUse {
  FileRole role;
  std::string account;  // whose user file; empty for the system's
  const ConfigFile* file;
  bool made_by_setup;  // a setup run creates it, so missing is a fault
};

struct Library {
  std::string path;
  platform::LibraryLook look;
  // Whose rights it was looked at with: those of the account whose file
  // named it, so that root's report tells nothing that account could not see.
  uid_t looked_at_as = 0;

  // A regular, readable ELF shared object of this machine.
  [[nodiscard]] bool loadable() const {
    return look.seen.found == platform::Found::regular &&
           look.verdict == platform::ElfVerdict::shared_object;
  }
};

struct DriverView {
  const registration::DriverRow* row = nullptr;
  std::string registry;  // the odbcinst.ini the setup registers it in
  bool registry_read = false;
  bool has_section = false;
  std::optional<bool> listed;  // its "ODBC Drivers" entry; none where no list is kept
  std::optional<Library> driver;
  std::optional<Library> setup;
  std::string expected_driver_path;  // where the setup points Driver for this destination
  std::optional<long> usage_count;
};

struct DataSource {
  std::string name;
  bool system = true;
  std::string account;  // for a user data source
  std::string file;
  std::size_t driver = 0;                   // index into the driver table
  std::optional<std::string> listed_as;     // its "ODBC Data Sources" entry
  std::optional<std::string> driver_value;  // its Driver key
  std::optional<Library> library;           // what that Driver value leads to
  bool points_at_registered = false;
  bool is_default = false;
};

// A data source of another driver whose library is not where it says.
struct OtherDataSource {
  std::string name;
  bool system = true;
  std::string account;
  std::string file;
  std::string driver_value;
  std::string missing;  // the missing file, or empty when the driver is not registered
};

struct ManagerView {
  const platform::DriverManager* manager = nullptr;
  bool used_by_setup = false;
  bool user_mode = false;  // the setup's registration mode: user with a destination
  std::vector<FileUse> files;
  std::vector<DriverView> drivers;  // in driver-table order
  std::vector<DataSource> data_sources;
  std::vector<OtherDataSource> other_data_sources;
};

struct LegacyFile {
  bool system = true;
  std::string account;
  std::string path;
  std::string current;
  bool current_read = false;
  std::vector<std::string> missing_sections;  // in the legacy file, not in the current one
};

struct SkippedAccount {
  std::string name;
  std::string home;
  std::string reason;
};

struct Inspection {
  std::optional<std::string> destination;
  bool all_accounts = false;
  std::string running_account;
  std::vector<ManagerView> managers;  // the one the setup uses first
  std::vector<LegacyFile> legacy_files;
  std::vector<SkippedAccount> skipped_accounts;
  std::map<std::string, std::unique_ptr<ConfigFile>> files;  // by path
};

}  // namespace check
