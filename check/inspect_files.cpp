#include "check/inspector.h"

namespace check::inspecting {

using platform::Found;
using platform::PathBuf;
using platform::UniqueFd;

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
    return ExpectedAttributes{kSystemFileMode, false, kSystemOwner, kAdministratorsGroup};
  }
  if (home != nullptr && home->ordinary && path.starts_with(home->path + "/")) {
    return ExpectedAttributes{kAccountFileMode, true, home->uid, home->gid};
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
      ini_open_path(&ini, name.c_str()) != 0) {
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

void Inspector::add_files(ManagerView& view, const platform::ConfigPaths& paths, const Home* home) {
  const std::string account = home != nullptr ? home->account : "";
  const auto add = [&](FileRole role, const PathBuf& path, bool user) {
    if (path.size() == 0) return;
    const std::string file(path.view());
    // Where one file serves as both the system and the user odbc.ini (a
    // destination run of a driver manager that reads the user file from
    // the registry's folder), it is listed, and judged, once: as the user
    // file a destination run writes in user mode.
    for (FileUse& listed : view.files) {
      if (listed.file->path != file) continue;
      if (user && destination_given_) {
        listed.role = role;
        listed.account = account;
      }
      return;
    }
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

}  // namespace check::inspecting
