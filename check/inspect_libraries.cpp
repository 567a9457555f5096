#include <unistd.h>

#include "check/inspector.h"
#include "platform/account_look.h"

namespace check::inspecting {

// A path in an account's own file, or in a destination tree an account can
// change, is that account's to name: root looks at it with that account's
// rights, in a child, so that no such file makes root tell what lies in
// folders closed to the account, or meet what it planted on the way. Any
// other process has only its own rights to look with anyway.
uid_t Inspector::looker_for(const std::string& named_in) const {
  if (own_uid_ != 0) return own_uid_;
  if (const Home* home = home_of(named_in)) return home->uid;
  if (destination_owner_ && !expectations_.destination_folder.empty() &&
      named_in.starts_with(expectations_.destination_folder)) {
    return destination_owner_->uid;
  }
  return own_uid_;
}

// The library `path`, named in the file `named_in`; what stands there is
// filled in by look_at_named_paths.
Library Inspector::library(const std::string& path, const std::string& named_in) {
  const uid_t looker = looker_for(named_in);
  (void)looks_.try_emplace({looker, path});
  Library library;
  library.path = path;
  library.looked_at_as = looker;
  return library;
}

namespace {

// The primary group an account's child takes when the user database does
// not know the account: the one its home or tree has. With neither, none:
// the child cannot take gid_t(-1), gives up, and its paths count as
// unreadable.
gid_t group_of(uid_t uid, const std::optional<Home>& running, const std::vector<Home>& others,
               const std::optional<platform::TreeOwner>& destination) {
  if (running && running->uid == uid) return running->gid;
  for (const Home& home : others) {
    if (home.uid == uid) return home.gid;
  }
  return destination && destination->uid == uid ? destination->gid : gid_t(-1);
}

}  // namespace

// One child per account whose files name paths, all of that account's
// paths in it, the children side by side; this process's own looks are
// made directly.
void Inspector::look_at_named_paths() {
  std::vector<platform::AccountPaths> batches;
  for (auto& [key, look] : looks_) {
    const auto& [looker, path] = key;
    if (looker == own_uid_) {
      look = platform::look_at_library(path.c_str());
      continue;
    }
    // looks_ is ordered by looker: one account's paths come together.
    if (batches.empty() || batches.back().rights.uid != looker) {
      platform::AccountPaths& batch = batches.emplace_back();
      batch.rights = platform::rights_of(
          looker, group_of(looker, running_home_, other_homes_, destination_owner_));
    }
    batches.back().paths.push_back(path);
  }
  platform::look_at_libraries_as(batches, platform::kAccountLookDeadlineMs);
  for (const platform::AccountPaths& batch : batches) {
    for (std::size_t i = 0; i < batch.paths.size(); ++i) {
      looks_[{batch.rights.uid, batch.paths[i]}] = batch.looks[i];
    }
  }
  for (ManagerView& view : inspection_.managers) {
    for (DriverView& driver : view.drivers) {
      fill_in(driver.driver);
      fill_in(driver.setup);
    }
    for (DataSource& source : view.data_sources) fill_in(source.library);
  }
  keep_other_data_sources_without_library();
}

void Inspector::fill_in(std::optional<Library>& library) const {
  if (!library) return;
  const auto found = looks_.find({library->looked_at_as, library->path});
  if (found != looks_.end()) library->look = found->second;
}

void Inspector::keep_other_data_sources_without_library() {
  for (OtherCandidate& candidate : other_candidates_) {
    if (candidate.looker) {
      const auto found = looks_.find({*candidate.looker, candidate.other.missing});
      if (found == looks_.end() || found->second.seen.found != platform::Found::missing) continue;
    }
    inspection_.managers[candidate.manager].other_data_sources.push_back(
        std::move(candidate.other));
  }
  other_candidates_.clear();
}

}  // namespace check::inspecting
