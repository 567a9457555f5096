// The inspection's file and user-database services on a POSIX system.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/folder_walk_posix.h"
#include "platform/inspected_files.h"

namespace platform {

namespace {

// A name is first held by an O_PATH descriptor, which opens nothing: no
// device driver's open runs (opening a watchdog device would reboot the
// machine), no FIFO is waited on. Only once fstat on that very descriptor
// has seen a regular file is the file opened for reading, through
// /proc/self/fd, which reopens the inode the descriptor holds and no other:
// a name swapped for a device in between is never opened. (O_NOFOLLOW goes
// on the O_PATH open; the reopen must follow the /proc link, and that link
// can only lead to the inode already held.)
constexpr int kHoldName = O_PATH | O_NOFOLLOW | O_CLOEXEC;
constexpr int kHoldTarget = O_PATH | O_CLOEXEC;
constexpr int kReadHeld = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

Seen seen_from(const struct stat& status, Found found) {
  return {found,           status.st_mode, status.st_uid, status.st_gid,
          status.st_nlink, status.st_size, status.st_dev, status.st_ino};
}

Found kind_of(mode_t mode) {
  if (S_ISREG(mode)) return Found::regular;
  if (S_ISLNK(mode)) return Found::link;
  return Found::not_regular;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What a failed lookup says: nothing there, or something this process may
// not see (a folder on the way closed to it, a name too long, an I/O error).
Found failed_lookup() {
  return errno == ENOENT || errno == ENOTDIR ? Found::missing : Found::unreadable;
}

// Opens for reading the regular file `held` (an O_PATH descriptor) stands
// for, described by `before`; false, with nothing opened, for anything else.
bool reopen_regular(const UniqueFd& held, const struct stat& before, UniqueFd& file) {
  if (!S_ISREG(before.st_mode)) return false;
  PathBuf proc;
  char number[24];
  const int written = std::snprintf(number, sizeof number, "%d", held.get());
  if (written <= 0 || !proc.assign("/proc/self/fd/") || !proc.append(number)) return false;
  UniqueFd opened(::open(proc.c_str(), kReadHeld));
  struct stat after;
  if (!opened.valid() || ::fstat(opened.get(), &after) != 0 || !S_ISREG(after.st_mode) ||
      !same_file(before, after)) {
    return false;
  }
  file = std::move(opened);
  return true;
}

}  // namespace

const char* found_name(Found found) {
  switch (found) {
    case Found::missing: return "missing";
    case Found::regular: return "regular";
    case Found::link: return "link";
    case Found::not_regular: return "not-regular";
    case Found::unreadable: return "unreadable";
    case Found::too_large: return "too-large";
  }
  return "missing";
}

UniqueFd open_folder_from_root(std::string_view absolute_path) {
  return open_folder_without_links(absolute_path, [](const struct stat&) {});
}

UniqueFd open_home_folder(std::string_view home, Seen& seen) {
  seen = {};
  while (home.size() > 1 && home.back() == '/') home.remove_suffix(1);
  const std::size_t slash = home.rfind('/');
  PathBuf above, last;
  if (slash == std::string_view::npos || home.size() <= 1 ||
      !above.assign(slash == 0 ? std::string_view("/") : home.substr(0, slash)) ||
      !last.assign(home.substr(slash + 1))) {
    return UniqueFd();
  }
  const UniqueFd parent(::open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat status;
  if (!parent.valid() || ::fstatat(parent.get(), last.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return UniqueFd();
  }
  seen = seen_from(status, S_ISDIR(status.st_mode) ? Found::regular : kind_of(status.st_mode));
  if (!S_ISDIR(status.st_mode)) return UniqueFd();
  UniqueFd folder(
      ::openat(parent.get(), last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat opened;
  if (!folder.valid() || ::fstat(folder.get(), &opened) != 0 || !same_file(status, opened)) {
    seen.found = Found::unreadable;
    return UniqueFd();
  }
  return folder;
}

UniqueFd open_folder_at(const UniqueFd& folder, const char* name) {
  if (!folder.valid()) return UniqueFd();
  return UniqueFd(::openat(folder.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Seen look_at(const UniqueFd& folder, const char* name, off_t max_bytes, UniqueFd* file) {
  if (!folder.valid()) return {};
  const UniqueFd held(::openat(folder.get(), name, kHoldName));
  if (!held.valid()) {
    Seen seen;
    seen.found = failed_lookup();
    return seen;
  }
  struct stat status;
  if (::fstat(held.get(), &status) != 0) {
    Seen seen;
    seen.found = Found::unreadable;
    return seen;
  }
  Seen seen = seen_from(status, kind_of(status.st_mode));
  if (seen.found != Found::regular || file == nullptr) return seen;
  if (status.st_size > max_bytes) {
    seen.found = Found::too_large;
  } else if (!reopen_regular(held, status, *file)) {
    seen.found = Found::unreadable;
  }
  return seen;
}

bool name_of_open_file(const UniqueFd& file, PathBuf& name) {
  char number[24];
  const int written = std::snprintf(number, sizeof number, "%d", file.get());
  return file.valid() && written > 0 && name.assign("/dev/fd/") && name.append(number);
}

LibraryLook look_at_library(const char* path) {
  LibraryLook look;
  // A relative name would be looked for in whatever folder the check was
  // started in, which says nothing of what a driver manager would load.
  if (path[0] != '/') return look;
  UniqueFd held(::open(path, kHoldName));
  struct stat named, status;
  if (!held.valid()) {
    look.seen.found = failed_lookup();
    return look;
  }
  if (::fstat(held.get(), &named) != 0) {
    look.seen.found = Found::unreadable;
    return look;
  }
  look.through_link = S_ISLNK(named.st_mode);
  if (look.through_link) {
    // Followed as the loader follows it; what the name leads to now is what
    // is judged, whatever the link said a moment ago.
    held.reset(::open(path, kHoldTarget));
    if (!held.valid()) {
      const Found found = failed_lookup();
      look.seen = seen_from(named, found);  // missing: a dangling link
      return look;
    }
    if (::fstat(held.get(), &status) != 0) {
      look.seen.found = Found::unreadable;
      return look;
    }
  } else {
    status = named;
  }
  look.seen = seen_from(status, kind_of(status.st_mode));
  if (look.seen.found != Found::regular) return look;
  UniqueFd file;
  if (!reopen_regular(held, status, file)) {
    look.seen.found = Found::unreadable;
    return look;
  }
  unsigned char header[kElfHeaderBytes];
  ssize_t got;
  do {
    got = ::pread(file.get(), header, sizeof header, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    look.seen.found = Found::unreadable;
    return look;
  }
  look.verdict = judge_elf_header(header, std::size_t(got), this_machine());
  return look;
}

bool file_exists(const char* path) {
  struct stat status;
  return ::stat(path, &status) == 0;
}

bool library_installed(const char* path) {
  struct stat status;
  return ::stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

bool next_account(Account& account) {
  const passwd* entry = ::getpwent();
  if (entry == nullptr) return false;
  account = {entry->pw_uid, entry->pw_gid, entry->pw_name, entry->pw_dir};
  return true;
}

void end_accounts() { ::endpwent(); }

bool running_account(RunningAccount& running) {
  const passwd* entry = ::getpwuid(::geteuid());
  if (entry == nullptr || entry->pw_dir == nullptr || entry->pw_name == nullptr) return false;
  running.uid = entry->pw_uid;
  running.gid = entry->pw_gid;
  return running.name.assign(entry->pw_name) && running.home.assign(entry->pw_dir);
}

bool resolve_path(std::string_view path, PathBuf& resolved) {
  PathBuf given;
  if (!given.assign(path)) return false;
  char* canonical = ::realpath(given.c_str(), nullptr);
  if (canonical == nullptr) return false;
  const bool fits = resolved.assign(canonical);
  std::free(canonical);
  return fits;
}

}  // namespace platform
