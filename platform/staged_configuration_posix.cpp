#include "platform/staged_configuration_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <unordered_set>

#include "inifile/inifile.h"
#include "platform/staging_folder_posix.h"

namespace platform {

namespace {

constexpr const char* kFileNames[] = {"odbc.ini", "odbcinst.ini"};
constexpr const char* kStagedSystem = "system";
constexpr const char* kStagedUser = "user";

bool fail(StagingFailure& failure, std::string_view doing, std::string_view path, int error) {
  failure.doing = doing;
  failure.error = error;
  (void)failure.path.assign(path);
  return false;
}

bool same_folder(const PathBuf& a, const PathBuf& b) { return a.view() == b.view(); }

// The folder itself, without following a link at its last name; an invalid
// descriptor when it cannot be opened, with errno saying why.
UniqueFd open_folder(const PathBuf& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

bool equal_ascii_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// A file's entries as lookups see them: the first section of each name and
// the first key of each name in it. False, with errno, on a read error.
// Names as lookups compare them: ASCII letter case aside.
std::string folded(const char* name) {
  std::string text(name);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return text;
}

// The first section of each name and the first key of each name in it, as
// lookups read them. An account's file may hold thousands of sections and
// a section tens of thousands of keys: names seen are kept in hash sets,
// so the read grows with the file, not with its square.
bool read_contents(const char* path, IniContents& contents) {
  contents.clear();
  IniFile* ini = nullptr;
  if (ini_open(&ini, path) != 0) return false;
  std::unordered_set<std::string> sections_seen;
  std::unordered_set<std::string> keys_seen;
  IniSection* current = nullptr;
  int error = 0;
  for (;;) {
    if (ini_next_entry(ini) != 0) {
      error = errno;
      break;
    }
    const unsigned kind = ini->state & INI_KIND_MASK;
    if (kind == INI_ENTRY_SECTION && ini->section != nullptr) {
      current = nullptr;
      keys_seen.clear();
      if (sections_seen.insert(folded(ini->section)).second) {
        current = &contents.emplace_back(IniSection{ini->section, {}});
      }
    } else if (kind == INI_ENTRY_KEYVALUE && current != nullptr && ini->key != nullptr) {
      if (keys_seen.insert(folded(ini->key)).second) {
        current->keys.push_back(IniKey{ini->key, ini->value != nullptr ? ini->value : ""});
      }
    }
  }
  ini_close(ini);
  errno = error;
  return error == 0;
}

// Whether any driver manager's installer library is there to be loaded, as
// the check tells it: a regular file at its fixed path.
bool some_driver_manager_installed() {
  for (const DriverManager* manager : driver_managers_in_order()) {
    struct stat status;
    if (::stat(manager->library_path, &status) == 0 && S_ISREG(status.st_mode)) return true;
  }
  return false;
}

}  // namespace

PosixStagedConfiguration::PosixStagedConfiguration(const OdbcFiles& live,
                                                   LoadedOdbcInstaller& loaded)
    : loaded_(loaded) {
  (void)live_.system_folder.assign(live.system_folder.view());
  (void)live_.user_folder.assign(live.user_folder.view());
  live_.for_destination = live.for_destination;
}

PosixStagedConfiguration::~PosixStagedConfiguration() { finish(); }

bool PosixStagedConfiguration::add_file(const PathBuf& live_folder, bool user_folder,
                                        const char* name, const PathBuf& staged_folder,
                                        StagingFailure& failure) {
  StagedFile& file = files_[count_];
  Place& place = places_[count_];
  if (!file_in(live_folder, name, file.live) || !file_in(staged_folder, name, place.staged)) {
    return fail(failure, kCannotStage, live_folder.view(), ENAMETOOLONG);
  }
  place.live_folder = &live_folder;
  place.name = name;
  place.in_user_folder = user_folder;
  // A destination run never changes the running system's files.
  file.writable = !live_.for_destination || user_folder;

  const UniqueFd from = open_folder(live_folder);
  if (!from.valid() && errno != ENOENT) return fail(failure, kCannotStage, file.live.view(), errno);
  const UniqueFd to = open_folder(staged_folder);
  if (!to.valid()) return fail(failure, kCannotStage, file.live.view(), errno);
  const int copied = copy_live_file(from.valid() ? from.get() : -1, name, to.get(), file.absent);
  if (copied != 0) return fail(failure, kCannotStage, file.live.view(), copied);
  if (!read_contents(place.staged.c_str(), copied_[count_])) {
    return fail(failure, kCannotStage, file.live.view(), errno);
  }
  ++count_;
  return true;
}

bool PosixStagedConfiguration::stage(StagingFailure& failure) {
  // Without a driver manager there is nothing to stage for: the run ends at
  // its presence check, and leaves no lock file behind.
  if (!some_driver_manager_installed()) {
    loaded_.load_none();
    return true;
  }
  const PathBuf& lock_folder = live_.for_destination ? live_.user_folder : live_.system_folder;
  PathBuf lock_path;
  (void)(lock_path.assign(lock_folder.view()) && lock_path.append("/") &&
         lock_path.append(kRunLockName));
  lock_folder_ = open_folder(lock_folder);
  if (!lock_folder_.valid()) return fail(failure, kCannotLock, lock_path.view(), errno);
  if (!lock_.take(lock_folder_.get(), lock_folder.view(), failure)) return false;
  remove_leftover_staging(lock_folder_.get());

  const int made = make_staging_folder(lock_folder_.get(), staging_name_);
  if (made != 0) return fail(failure, kCannotStage, lock_folder.view(), made);
  if (!(staging_path_.assign(lock_folder.view()) && staging_path_.append("/") &&
        staging_path_.append(staging_name_.view()))) {
    return fail(failure, kCannotStage, lock_folder.view(), ENAMETOOLONG);
  }
  const UniqueFd staging = open_folder(staging_path_);
  const bool own_user_folder =
      live_.user_folder.size() != 0 && !same_folder(live_.user_folder, live_.system_folder);
  if (!staging.valid() || ::mkdirat(staging.get(), kStagedSystem, 0700) != 0 ||
      (own_user_folder && ::mkdirat(staging.get(), kStagedUser, 0700) != 0)) {
    return fail(failure, kCannotStage, lock_folder.view(), errno);
  }
  staged_.for_destination = live_.for_destination;
  if (!file_in(staging_path_, kStagedSystem, staged_.system_folder) ||
      (own_user_folder && !file_in(staging_path_, kStagedUser, staged_.user_folder))) {
    return fail(failure, kCannotStage, lock_folder.view(), ENAMETOOLONG);
  }
  // The same live folder twice is one staged folder, so that the driver
  // manager sees one file where there is one.
  if (live_.user_folder.size() != 0 && !own_user_folder) {
    (void)staged_.user_folder.assign(staged_.system_folder.view());
  }

  count_ = 0;
  for (const char* name : kFileNames) {
    if (!add_file(live_.system_folder, !own_user_folder && live_.user_folder.size() != 0, name,
                  staged_.system_folder, failure)) {
      return false;
    }
  }
  if (own_user_folder) {
    for (const char* name : kFileNames) {
      if (!add_file(live_.user_folder, true, name, staged_.user_folder, failure)) return false;
    }
  }
  loaded_.use_files(staged_);
  staged_now_ = true;
  return true;
}

int PosixStagedConfiguration::file_for(std::uint16_t mode, ConfigKind kind) const {
  const DriverManager* manager = loaded_.driver_manager();
  ConfigPaths paths;
  if (manager == nullptr || !manager->files_in_use(staged_, paths)) return -1;
  const bool system = mode == ODBC_SYSTEM_DSN;
  const PathBuf* path = nullptr;
  if (kind == ConfigKind::data_sources) {
    path = system ? &paths.system_data_sources : &paths.user_data_sources;
  } else {
    path = system || paths.user_drivers.size() == 0 ? &paths.system_drivers : &paths.user_drivers;
  }
  for (std::size_t i = 0; i < count_; ++i) {
    if (path->size() != 0 && places_[i].staged.view() == path->view()) return int(i);
  }
  return -1;
}

bool PosixStagedConfiguration::lists_drivers() const {
  const DriverManager* manager = loaded_.driver_manager();
  return manager != nullptr && manager->lists_drivers;
}

const IniContents* PosixStagedConfiguration::contents(std::size_t index, StagedCopy which) {
  if (index >= count_) {
    errno = EINVAL;
    return nullptr;
  }
  if (which == StagedCopy::as_copied) return &copied_[index];
  if (!left_read_[index]) {
    if (!read_contents(places_[index].staged.c_str(), left_[index])) return nullptr;
    left_read_[index] = true;
  }
  return &left_[index];
}

bool PosixStagedConfiguration::read_section(std::size_t index, StagedCopy which,
                                            std::string_view name, IniSection& section,
                                            bool& found) {
  const IniContents* all = contents(index, which);
  if (all == nullptr) return false;
  found = false;
  for (const IniSection& each : *all) {
    if (equal_ascii_folded(each.name, name)) {
      section = each;
      found = true;
      return true;
    }
  }
  return true;
}

bool PosixStagedConfiguration::unchanged(std::size_t index, bool& same) {
  const IniContents* before = contents(index, StagedCopy::as_copied);
  const IniContents* after = contents(index, StagedCopy::as_left);
  if (before == nullptr || after == nullptr) return false;
  same = before->size() == after->size();
  for (std::size_t i = 0; same && i < before->size(); ++i) {
    const IniSection& a = (*before)[i];
    const IniSection& b = (*after)[i];
    same = a.name == b.name && a.keys.size() == b.keys.size();
    for (std::size_t k = 0; same && k < a.keys.size(); ++k) {
      same = a.keys[k].name == b.keys[k].name && a.keys[k].value == b.keys[k].value;
    }
  }
  return true;
}

bool PosixStagedConfiguration::only_staged_files(StagingFailure& failure) {
  PathBuf stray;
  const UniqueFd staging = open_folder(staging_path_);
  if (!staging.valid()) return fail(failure, kStrayFile, staging_path_.view(), errno);
  if (!folder_holds_only(staging.get(), {kStagedSystem, kStagedUser}, stray)) {
    return fail(failure, kStrayFile, stray.view(), 0);
  }
  for (const PathBuf* folder : {&staged_.system_folder, &staged_.user_folder}) {
    if (folder->size() == 0) continue;
    const UniqueFd open = open_folder(*folder);
    if (!open.valid() || !folder_holds_only(open.get(), {kFileNames[0], kFileNames[1]}, stray)) {
      return fail(failure, kStrayFile, stray.view(), 0);
    }
  }
  return true;
}

// A file the run makes gets what the migration gives it: the system's files
// and a destination's 0664 root:admin, an account's own 0644.
int PosixStagedConfiguration::commit(std::size_t index, std::span<IniKeyChange> changes) {
  if (index >= count_) return EINVAL;
  if (changes.empty()) return 0;
  StagedFile& file = files_[index];
  const Place& place = places_[index];
  if (file.absent) {
    const UniqueFd folder = open_folder(*place.live_folder);
    if (!folder.valid()) return errno;
    // An account's own file, or any file made by a child working as a
    // tree's owner, is never given group write.
    const bool account_file = (place.in_user_folder && !live_.for_destination) || ::geteuid() != 0;
    const mode_t mode = account_file ? kAccountConfigMode : kSystemConfigMode;
    const UniqueFd made(::openat(folder.get(), place.name,
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!made.valid() && errno != EEXIST) return errno;
    // Made by this run, so its mode and owner are this run's to give.
    if (made.valid() && (::fchmod(made.get(), mode) != 0 ||
                         (::geteuid() == 0 && !account_file &&
                          ::fchown(made.get(), kSystemConfigOwner, kAdministratorsGroup) != 0))) {
      return errno;
    }
    file.absent = false;
  }
  if (ini_write_keys(changes.data(), changes.size(), file.live.c_str()) == 0) return 0;
  for (const IniKeyChange& change : changes) {
    if (change.result != 0) return change.error != 0 ? change.error : EIO;
  }
  return errno != 0 ? errno : EIO;
}

void PosixStagedConfiguration::finish() {
  if (lock_folder_.valid() && staging_name_.size() != 0) {
    remove_staging_folder(lock_folder_.get(), staging_name_.c_str());
    staging_name_.clear();
  }
  lock_.release();
  lock_folder_.reset();
}

}  // namespace platform
