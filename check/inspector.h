// The inspection's own working parts, shared by its files only: the
// Inspector walks one check (inspect.cpp), the accounts' homes
// (inspect_accounts.cpp), the files and the modes the setup leaves on them
// (inspect_files.cpp), each driver manager's drivers (inspect_drivers.cpp),
// the data sources (inspect_data_sources.cpp) and the legacy files
// (inspect_legacy.cpp).
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "check/inspect.h"
#include "check/model.h"
#include "platform/destination_tree.h"
#include "platform/driver_manager.h"
#include "platform/odbc_files.h"

namespace check::inspecting {

constexpr gid_t kOrdinaryUsersGroup = 20;  // as the migration selects accounts
// What the setup leaves, as the setup itself defines it.
constexpr mode_t kSystemFileMode = platform::kSystemConfigMode;
constexpr mode_t kAccountFileMode = platform::kAccountConfigMode;
constexpr uid_t kSystemOwner = platform::kSystemConfigOwner;
using platform::kAdministratorsGroup;

constexpr std::string_view kDataSourcesSection = "ODBC Data Sources";
constexpr std::string_view kDriversSection = "ODBC Drivers";
constexpr std::string_view kDefaultDataSource = "Local Zephrane";

// Whose files a set of user files are, and how their folder is reached.
struct Home {
  std::string account;
  uid_t uid = 0;
  gid_t gid = 0;
  bool ordinary = false;  // migrated by the setup: its files are judged
  std::string path;       // the home folder, as the user database gives it
};

// Where the setup leaves which mode and owner.
struct Expectations {
  std::string system_folder;       // "/Library/ODBC/"
  std::string destination_folder;  // "<resolved destination>/Library/ODBC/", or empty
  std::optional<ExpectedAttributes> destination;
};

class Inspector {
 public:
  Inspector(const CheckRequest& request, Inspection& inspection)
      : request_(request), inspection_(inspection) {}

  void run();

 private:
  void find_homes();
  void add_home(const platform::Account& account, bool running);
  void inspect_manager(const platform::DriverManager& manager, bool used);
  void add_files(ManagerView& view, const platform::ConfigPaths& paths, const Home* home);
  void inspect_driver(ManagerView& view, const registration::DriverRow& row,
                      const std::string& registry);
  void inspect_data_sources(ManagerView& view, const std::string& file, bool system,
                            const std::string& account, const std::vector<std::string>& registries);
  void inspect_other_data_source(ManagerView& view, OtherDataSource other,
                                 const std::vector<std::string>& registries);
  void keep_other_data_sources_without_library();
  void inspect_legacy(const std::string& base, const Home* home);

  const ConfigFile& load(const std::string& path);
  const ConfigFile& load_at(const platform::UniqueFd& folder, const std::string& path);
  void preload_home(const platform::UniqueFd& home_folder, const std::string& home);
  const Home* home_of(const std::string& path) const;
  platform::UniqueFd open_config_folder(std::string_view folder, const Home* home);
  std::optional<ExpectedAttributes> expected_for(const std::string& path, const Home* home) const;
  uid_t looker_for(const std::string& named_in) const;
  Library library(const std::string& path, const std::string& named_in);
  void look_at_named_paths();
  void fill_in(std::optional<Library>& library) const;
  const std::string* registered_driver(const std::vector<std::string>& registries,
                                       std::string_view driver_name, const ConfigFile** where);

  const CheckRequest& request_;
  Inspection& inspection_;
  platform::OdbcFiles run_files_;
  bool destination_given_ = false;
  std::string prefix_;
  std::optional<Home> running_home_;
  std::vector<Home> other_homes_;
  std::vector<std::pair<dev_t, ino_t>> homes_seen_;
  Expectations expectations_;
  uid_t own_uid_ = 0;
  // Every path named in a file, by whose rights it is looked at with; the
  // looks are made once the files are read, one child per account.
  std::map<std::pair<uid_t, std::string>, platform::LibraryLook> looks_;
  // The account a destination tree others can change belongs to.
  std::optional<platform::TreeOwner> destination_owner_;
  // Other drivers' data sources, kept once their library is known to be missing.
  struct OtherCandidate {
    std::size_t manager;
    OtherDataSource other;
    std::optional<uid_t> looker;  // none: kept whatever is found
  };
  std::vector<OtherCandidate> other_candidates_;
};

// The folder of an absolute path ("/" for one in the root), and the name in it.
std::string folder_of(const std::string& path);
std::string name_in_folder(const std::string& path);

// A list section, "ODBC Data Sources" or "ODBC Drivers", holds no data source or driver.
bool is_list_section(std::string_view name);

}  // namespace check::inspecting
