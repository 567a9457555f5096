#include <unistd.h>

#include "check/inspector.h"
#include "platform/destination_path.h"

namespace check::inspecting {

using platform::Found;
using platform::PathBuf;
using platform::UniqueFd;

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_in_folder(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool is_list_section(std::string_view name) {
  return same_name(name, kDataSourcesSection) || same_name(name, kDriversSection);
}

void Inspector::run() {
  own_uid_ = ::geteuid();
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
    // that account's, as the migration hands it over, with the mode the
    // account chose less group and other write.
    platform::Seen top;
    const std::string base = folder_of(folder_of(std::string(run_files_.user_folder.view())));
    const UniqueFd folder = platform::open_home_folder(base, top);
    if (folder.valid() && top.uid != kSystemOwner) {
      expectations_.destination = {kAccountFileMode, true, top.uid, top.gid};
    } else {
      expectations_.destination = {kSystemFileMode, false, kSystemOwner, kAdministratorsGroup};
    }
  }
  // Judged as the setup judges it: by every folder its lookup passes through.
  platform::ResolvedDestination resolved;
  if (destination_given_ && platform::resolve_destination(prefix_, resolved) == 0 &&
      resolved.open_to_others) {
    destination_owner_ = resolved.owner;
  }
  find_homes();

  const platform::DriverManager* used = nullptr;
  for (const platform::DriverManager* manager : platform::driver_managers_in_order()) {
    if (!platform::library_installed(manager->library_path)) continue;
    inspect_manager(*manager, used == nullptr);
    if (used == nullptr) used = manager;
  }

  const std::string system_base =
      destination_given_ ? folder_of(folder_of(std::string(run_files_.user_folder.view()))) : "";
  if (!destination_given_ || run_files_.user_folder.size() != 0)
    inspect_legacy(system_base, nullptr);
  if (running_home_) inspect_legacy(running_home_->path, &*running_home_);
  for (const Home& home : other_homes_) inspect_legacy(home.path, &home);
  look_at_named_paths();
}

}  // namespace check::inspecting

namespace check {

void inspect(const CheckRequest& request, Inspection& inspection) {
  inspecting::Inspector(request, inspection).run();
}

}  // namespace check
