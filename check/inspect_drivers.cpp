/*
 * Builds the view of one driver manager: the files it uses, how each driver of the table is
 * registered, and the data sources of the system, the running account and the other homes.
 * inspect_manager works out the paths and hands each step the registries that apply to it;
 * registered_driver searches such a list in order. The run's files and the homes must be settled
 * before inspect_manager is called, since it only reads them.
 */
#include "check/inspector.h"

#include <cstdlib>

namespace check::inspecting {

using platform::PathBuf;

namespace {

std::string formatted(std::string_view format, std::string_view prefix) {
  PathBuf path;
  if (!path.append_format(format, prefix)) return "";
  return std::string(path.view());
}

}  // namespace

void Inspector::inspect_manager(const platform::DriverManager& manager, bool used) {
  // The reference points into the managers vector, so nothing called from here may append another
  // manager while the view is in use.
  ManagerView& view = inspection_.managers.emplace_back();
  view.manager = &manager;
  view.used_by_setup = used;
  view.user_mode = destination_given_;

  platform::ConfigPaths paths;
  (void)manager.files_in_use(run_files_, paths);
  // A home the migration would not touch is not read either.
  if (!destination_given_ && !running_home_) {
    // An empty path is what the steps below test for: the user's data sources are then skipped and
    // only the system registry is searched.
    paths.user_data_sources.clear();
    paths.user_drivers.clear();
  }
  const Home* run_home = destination_given_ || !running_home_ ? nullptr : &*running_home_;
  add_files(view, paths, run_home);

  const std::string system_drivers(paths.system_drivers.view());
  const std::string user_drivers(paths.user_drivers.view());
  // Under a destination the drivers are looked for in the user registry, and in the system one
  // only if that path is empty.
  const std::string registry =
      view.user_mode && !user_drivers.empty() ? user_drivers : system_drivers;
  for (const registration::DriverRow& row : registration::kDriverTable) {
    inspect_driver(view, row, registry);
  }

  const std::vector<std::string> system_registries{system_drivers};
  const auto user_registries = [&](const std::string& own) {
    // Order decides, because the first registry with a section for the driver wins; a manager that
    // does not put user drivers first gets the system registry alone.
    if (manager.user_drivers_first && !own.empty())
      return std::vector<std::string>{own, system_drivers};
    return system_registries;
  };
  const std::string account = running_home_ && !destination_given_ ? running_home_->account : "";
  if (paths.system_data_sources.size() != 0) {
    inspect_data_sources(view, std::string(paths.system_data_sources.view()), true, "",
                         system_registries);
  }
  // With one path for both, each data source would be reported twice.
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
    if (!manager.files_in_use(files, own)) continue;
    // The system files were handled above and must not be added again for each home; the
    // registries still include the system one, taken from the first paths.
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
  if (view.manager->lists_drivers) {
    driver.listed = file.content.value(kDriversSection, row.name) != nullptr;
  }
  const IniSection* section = file.content.section(row.name);
  if (section == nullptr) return;
  driver.has_section = true;
  if (const std::string* path = section->value("Driver")) driver.driver = library(*path, registry);
  if (const std::string* path = section->value("Setup")) driver.setup = library(*path, registry);
  if (const std::string* count = section->value("UsageCount")) {
    // Text without a leading number gives 0, so "2" is 2 and "abc" is 0, while a missing entry
    // leaves the count unset.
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
    // The first section found ends the search even without a Driver entry, so null can mean that
    // or no section at all; in the first case `where` is still set.
    return section->value("Driver");
  }
  return nullptr;
}

}  // namespace check::inspecting
