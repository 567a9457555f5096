#include "check/inspect.h"

#include <cstdlib>
#include <string_view>

#include "platform/odbc_files.h"

namespace check {

namespace {

using platform::Found;
using platform::PathBuf;
using platform::UniqueFd;

constexpr gid_t kOrdinaryUsersGroup = 20;  // as the migration selects accounts
constexpr mode_t kSystemFileMode = 0664;
constexpr mode_t kAccountFileMode = 0644;
constexpr uid_t kSystemOwner = 0;
constexpr gid_t kAdministratorsGroup = 80;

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
  void inspect_manager(const platform::DriverManagerLayout& layout, bool used);
  void add_files(ManagerView& view, const platform::ConfigPaths& paths, const Home* home);
  void inspect_driver(ManagerView& view, const registration::DriverRow& row,
                      const std::string& registry);
  void inspect_data_sources(ManagerView& view, const std::string& file, bool system,
                            const std::string& account,
                            const std::vector<std::string>& registries);
  void inspect_other_data_source(ManagerView& view, OtherDataSource other,
                                 const std::vector<std::string>& registries);
  void inspect_legacy(const std::string& base, const Home* home);

  const ConfigFile& load(const std::string& path);
  const ConfigFile& load_at(const UniqueFd& folder, const std::string& path);
  void preload_home(const UniqueFd& home_folder, const std::string& home);
  const Home* home_of(const std::string& path) const;
  UniqueFd open_config_folder(std::string_view folder, const Home* home);
  std::optional<ExpectedAttributes> expected_for(const std::string& path, const Home* home) const;
  const Library& library(const std::string& path);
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
  std::map<std::string, Library> libraries_;
};

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_in_folder(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool is_list_section(std::string_view name) {
  return same_name(name, kDataSourcesSection) || same_name(name, kDriversSection);
}

// How a driver's library path ends, wherever its bundle was installed.
std::string_view library_in_bundle(const registration::DriverRow& row) {
  constexpr std::string_view kBelowPrefix = "%s/Library/ODBC";
  return row.library_path_format.substr(kBelowPrefix.size());
}

std::string formatted(std::string_view format, std::string_view prefix) {
  PathBuf path;
  if (!path.append_format(format, prefix)) return "";
  return std::string(path.view());
}

void Inspector::run() {
  destination_given_ = request_.destination.has_value() && *request_.destination != "/";
  if (destination_given_) prefix_ = *request_.destination;
  inspection_.destination = request_.destination;
  inspection_.all_accounts = request_.all_accounts;
  (void)platform::choose_odbc_files(destination_given_, prefix_, run_files_);

  expectations_.system_folder = std::string(run_files_.system_folder.view()) + "/";
  if (destination_given_ && run_files_.user_folder.size() != 0) {
    expectations_.destination_folder = std::string(run_files_.user_folder.view()) + "/";
    // The destination's folder is the system folder below the prefix: root's
    // with the administrators' group, or, in a tree another account owns,
    // that account's, as the migration hands it over; a home install then
    // leaves the account's own 0644 as well.
    platform::Seen top;
    const std::string base = folder_of(folder_of(std::string(run_files_.user_folder.view())));
    const UniqueFd folder = platform::open_home_folder(base, top);
    if (folder.valid() && top.uid != kSystemOwner) {
      expectations_.destination = {kSystemFileMode, kAccountFileMode, top.uid, top.gid};
    } else {
      expectations_.destination = {kSystemFileMode, 0, kSystemOwner, kAdministratorsGroup};
    }
  }
  find_homes();

  const platform::DriverManagerLayout* used = nullptr;
  for (const platform::DriverManager* manager : platform::driver_managers_in_order()) {
    const platform::DriverManagerLayout* layout = platform::layout_of(*manager);
    if (layout == nullptr || !platform::library_installed(manager->library_path)) continue;
    inspect_manager(*layout, used == nullptr);
    if (used == nullptr) used = layout;
  }

  const std::string system_base =
      destination_given_ ? folder_of(folder_of(std::string(run_files_.user_folder.view()))) : "";
  if (!destination_given_ || run_files_.user_folder.size() != 0) inspect_legacy(system_base, nullptr);
  if (running_home_) inspect_legacy(running_home_->path, &*running_home_);
  for (const Home& home : other_homes_) inspect_legacy(home.path, &home);
}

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
  if (path.empty() || path.front() != '/' || path == "/") return skip("home is not an absolute folder");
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

UniqueFd Inspector::open_config_folder(std::string_view folder, const Home* home) {
  if (home == nullptr || !folder.starts_with(home->path)) {
    return platform::open_folder_from_root(folder);
  }
  platform::Seen seen;
  UniqueFd current = platform::open_home_folder(home->path, seen);
  std::string_view rest = folder.substr(home->path.size());
  while (current.valid() && !rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    if (component.empty()) continue;
    current = platform::open_folder_at(current, std::string(component).c_str());
  }
  return current;
}

std::optional<ExpectedAttributes> Inspector::expected_for(const std::string& path,
                                                          const Home* home) const {
  if (!expectations_.destination_folder.empty() &&
      path.starts_with(expectations_.destination_folder)) {
    return expectations_.destination;
  }
  if (path.starts_with(expectations_.system_folder)) {
    return ExpectedAttributes{kSystemFileMode, 0, kSystemOwner, kAdministratorsGroup};
  }
  if (home != nullptr && home->ordinary && path.starts_with(home->path + "/")) {
    return ExpectedAttributes{kAccountFileMode, 0, home->uid, home->gid};
  }
  return std::nullopt;
}

// The home a path lies in, when it is one of the homes looked at: files
// there are reached through the home, without following a link below it.
const Home* Inspector::home_of(const std::string& path) const {
  const auto holds = [&](const Home& home) {
    return path.size() > home.path.size() && path.starts_with(home.path) &&
           path[home.path.size()] == '/';
  };
  if (running_home_ && holds(*running_home_)) return &*running_home_;
  for (const Home& home : other_homes_) {
    if (holds(home)) return &home;
  }
  return nullptr;
}

const ConfigFile& Inspector::load(const std::string& path) {
  const auto cached = inspection_.files.find(path);
  if (cached != inspection_.files.end()) return *cached->second;
  return load_at(open_config_folder(folder_of(path), home_of(path)), path);
}

// `path`, whose folder `folder` holds (invalid when it could not be opened).
const ConfigFile& Inspector::load_at(const UniqueFd& folder, const std::string& path) {
  std::unique_ptr<ConfigFile>& slot = inspection_.files[path];
  if (slot) return *slot;
  slot = std::make_unique<ConfigFile>();
  ConfigFile& file = *slot;
  file.path = path;
  file.expected = expected_for(path, home_of(path));
  if (!folder.valid()) return file;
  UniqueFd opened;
  file.seen = platform::look_at(folder, name_in_folder(path).c_str(), kMaxConfigFileBytes, &opened);
  PathBuf name;
  IniFile* ini = nullptr;
  if (!opened.valid() || !platform::name_of_open_file(opened, name) ||
      ini_open(&ini, name.c_str()) != 0) {
    if (file.seen.found == Found::regular) file.seen.found = Found::unreadable;
    return file;
  }
  if (read_ini(ini, kMaxConfigFileBytes, file.content) == ReadEnd::too_large) {
    file.seen.found = Found::too_large;
    file.content = IniModel();
  } else {
    file.read = true;
  }
  ini_close(ini);
  return file;
}

const Library& Inspector::library(const std::string& path) {
  auto found = libraries_.find(path);
  if (found == libraries_.end()) {
    found = libraries_.emplace(path, Library{path, platform::look_at_library(path.c_str())}).first;
  }
  return found->second;
}

void Inspector::add_files(ManagerView& view, const platform::ConfigPaths& paths,
                          const Home* home) {
  const std::string account = home != nullptr ? home->account : "";
  const auto add = [&](FileRole role, const PathBuf& path, bool user) {
    if (path.size() == 0) return;
    const std::string file(path.view());
    // A system run makes the system files; a destination run the
    // destination's own.
    const bool made = destination_given_ ? !expectations_.destination_folder.empty() &&
                                               file.starts_with(expectations_.destination_folder)
                                         : !user;
    view.files.push_back({role, user ? account : "", &load(file), made});
  };
  add(FileRole::system_data_sources, paths.system_data_sources, false);
  add(FileRole::system_drivers, paths.system_drivers, false);
  add(FileRole::user_data_sources, paths.user_data_sources, true);
  add(FileRole::user_drivers, paths.user_drivers, true);
}

void Inspector::inspect_manager(const platform::DriverManagerLayout& layout, bool used) {
  ManagerView& view = inspection_.managers.emplace_back();
  view.layout = &layout;
  view.used_by_setup = used;
  view.user_mode = destination_given_;

  platform::ConfigPaths paths;
  (void)layout.files_in_use(run_files_, paths);
  // A home the migration would not touch is not read either.
  if (!destination_given_ && !running_home_) {
    paths.user_data_sources.clear();
    paths.user_drivers.clear();
  }
  const Home* run_home = destination_given_ || !running_home_ ? nullptr : &*running_home_;
  add_files(view, paths, run_home);

  const std::string system_drivers(paths.system_drivers.view());
  const std::string user_drivers(paths.user_drivers.view());
  const std::string registry =
      view.user_mode && !user_drivers.empty() ? user_drivers : system_drivers;
  for (const registration::DriverRow& row : registration::kDriverTable) {
    inspect_driver(view, row, registry);
  }

  const std::vector<std::string> system_registries{system_drivers};
  const auto user_registries = [&](const std::string& own) {
    if (layout.user_drivers_first && !own.empty()) return std::vector<std::string>{own, system_drivers};
    return system_registries;
  };
  const std::string account = running_home_ && !destination_given_ ? running_home_->account : "";
  if (paths.system_data_sources.size() != 0) {
    inspect_data_sources(view, std::string(paths.system_data_sources.view()), true, "",
                         system_registries);
  }
  if (paths.user_data_sources.size() != 0 &&
      paths.user_data_sources.view() != paths.system_data_sources.view()) {
    inspect_data_sources(view, std::string(paths.user_data_sources.view()), false, account,
                         user_registries(user_drivers));
  }
  for (const Home& home : other_homes_) {
    platform::OdbcFiles files;
    if (!files.system_folder.assign(run_files_.system_folder.view()) ||
        !files.user_folder.assign(home.path) ||
        !files.user_folder.append(platform::kConfigFolderBelowBase)) {
      continue;
    }
    platform::ConfigPaths own;
    if (!layout.files_in_use(files, own)) continue;
    own.system_data_sources.clear();
    own.system_drivers.clear();
    add_files(view, own, &home);
    inspect_data_sources(view, std::string(own.user_data_sources.view()), false, home.account,
                         user_registries(std::string(own.user_drivers.view())));
  }
}

void Inspector::inspect_driver(ManagerView& view, const registration::DriverRow& row,
                               const std::string& registry) {
  DriverView& driver = view.drivers.emplace_back();
  driver.row = &row;
  driver.registry = registry;
  if (destination_given_) driver.expected_driver_path = formatted(row.library_path_format, prefix_);
  if (registry.empty()) return;
  const ConfigFile& file = load(registry);
  driver.registry_read = file.read;
  if (view.layout->lists_drivers) {
    driver.listed = file.content.value(kDriversSection, row.name) != nullptr;
  }
  const IniSection* section = file.content.section(row.name);
  if (section == nullptr) return;
  driver.has_section = true;
  if (const std::string* path = section->value("Driver")) driver.driver = library(*path);
  if (const std::string* path = section->value("Setup")) driver.setup = library(*path);
  if (const std::string* count = section->value("UsageCount")) {
    driver.usage_count = std::strtol(count->c_str(), nullptr, 10);
  }
}

const std::string* Inspector::registered_driver(const std::vector<std::string>& registries,
                                                std::string_view driver_name,
                                                const ConfigFile** where) {
  for (const std::string& registry : registries) {
    if (registry.empty()) continue;
    const ConfigFile& file = load(registry);
    const IniSection* section = file.content.section(driver_name);
    if (section == nullptr) continue;
    if (where != nullptr) *where = &file;
    return section->value("Driver");
  }
  return nullptr;
}

// A data source is bound to one of the package's drivers when its "ODBC
// Data Sources" entry or its Driver entry names that driver, or its Driver
// entry is that driver's library wherever its bundle was installed: the
// setup's own default data source is not listed by every driver manager.
std::optional<std::size_t> bound_driver(const std::string* listed, const std::string* driver) {
  for (std::size_t i = 0; i < registration::kDriverTable.size(); ++i) {
    const registration::DriverRow& row = registration::kDriverTable[i];
    if ((listed != nullptr && same_name(*listed, row.name)) ||
        (driver != nullptr &&
         (same_name(*driver, row.name) || std::string_view(*driver).ends_with(library_in_bundle(row))))) {
      return i;
    }
  }
  return std::nullopt;
}

void Inspector::inspect_data_sources(ManagerView& view, const std::string& path, bool system,
                                     const std::string& account,
                                     const std::vector<std::string>& registries) {
  const ConfigFile& file = load(path);
  if (!file.read) return;
  const IniSection* listing = file.content.section(kDataSourcesSection);
  const auto visit = [&](const std::string& name) {
    const std::string* listed = listing != nullptr ? listing->value(name) : nullptr;
    const IniSection* section = file.content.section(name);
    const std::string* driver_value = section != nullptr ? section->value("Driver") : nullptr;
    const std::optional<std::size_t> ours = bound_driver(listed, driver_value);
    if (!ours) {
      if (driver_value != nullptr && !driver_value->empty()) {
        inspect_other_data_source(view, {name, system, account, path, *driver_value, ""},
                                  registries);
      }
      return;
    }
    const registration::DriverRow& row = registration::kDriverTable[*ours];
    DataSource source;
    source.name = name;
    source.system = system;
    source.account = account;
    source.file = path;
    source.driver = *ours;
    if (listed != nullptr) source.listed_as = *listed;
    if (driver_value != nullptr) source.driver_value = *driver_value;
    source.is_default = same_name(name, kDefaultDataSource);
    const std::string* registered = registered_driver(registries, row.name, nullptr);
    if (driver_value != nullptr && same_name(*driver_value, row.name)) {
      source.points_at_registered = registered != nullptr;
      if (registered != nullptr) source.library = library(*registered);
    } else if (driver_value != nullptr && !driver_value->empty()) {
      source.library = library(*driver_value);
      source.points_at_registered = registered != nullptr && *registered == *driver_value;
    }
    view.data_sources.push_back(std::move(source));
  };
  for (const IniSection& section : file.content.sections()) {
    if (is_list_section(section.name()) || same_name(section.name(), "ODBC")) continue;
    if (file.content.section(section.name()) != &section) continue;  // a repeated header
    visit(section.name());
  }
  if (listing == nullptr) return;
  for (const IniEntry& entry : listing->entries()) {
    if (file.content.section(entry.key) == nullptr && listing->value(entry.key) == &entry.value) {
      visit(entry.key);
    }
  }
}

// Another vendor's data source is noted when its library is missing: by
// its path, or by the driver its Driver entry names.
void Inspector::inspect_other_data_source(ManagerView& view, OtherDataSource other,
                                          const std::vector<std::string>& registries) {
  const std::string& value = other.driver_value;
  if (value.front() == '/') {
    if (platform::file_exists(value.c_str())) return;
    other.missing = value;
  } else if (const std::string* registered = registered_driver(registries, value, nullptr)) {
    if (registered->empty() || platform::file_exists(registered->c_str())) return;
    other.missing = *registered;
  }
  view.other_data_sources.push_back(std::move(other));
}

// A legacy file counts as imported when every section of it that holds
// something, data source or driver, has a section of that name in the
// current file; the import carries whole sections over, and the driver
// managers may reformat, but never drop, them.
void Inspector::inspect_legacy(const std::string& base, const Home* home) {
  struct Pair {
    const char* legacy;
    const char* current;
  };
  constexpr Pair kPairs[] = {{"ODBC.preference", "odbc.ini"},
                             {"ODBC Installer.preference", "odbcinst.ini"}};
  for (const Pair& pair : kPairs) {
    const std::string legacy_path = base + "/Library/Preferences/" + pair.legacy;
    const ConfigFile& legacy = load(legacy_path);
    if (!legacy.read) continue;
    const std::string current_path = base + "/Library/ODBC/" + pair.current;
    const ConfigFile& current = load(current_path);
    LegacyFile record{home == nullptr, home != nullptr ? home->account : "", legacy_path,
                      current_path, current.read, {}};
    for (const IniSection& section : legacy.content.sections()) {
      if (section.entries().empty() || is_list_section(section.name())) continue;
      if (!current.read || current.content.section(section.name()) == nullptr) {
        record.missing_sections.push_back(section.name());
      }
    }
    if (!record.missing_sections.empty()) inspection_.legacy_files.push_back(std::move(record));
  }
}

}  // namespace

void inspect(const CheckRequest& request, Inspection& inspection) {
  Inspector(request, inspection).run();
}

}  // namespace check
