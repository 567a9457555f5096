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

constexpr int kReadWithoutSurprises = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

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

// Opens what `before` described and makes sure the descriptor holds that
// very file, still regular: a name swapped for a FIFO between the look and
// the open is then neither waited on nor read.
bool open_checked(int folder, const char* name, int flags, const struct stat& before,
                  UniqueFd& file) {
  UniqueFd opened(::openat(folder, name, flags));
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
  struct stat status;
  if (!folder.valid() || ::fstatat(folder.get(), name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return {};
  }
  Seen seen = seen_from(status, kind_of(status.st_mode));
  if (seen.found != Found::regular || file == nullptr) return seen;
  if (status.st_size > max_bytes) {
    seen.found = Found::too_large;
  } else if (!open_checked(folder.get(), name, kReadWithoutSurprises, status, *file)) {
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
  struct stat named, status;
  // A relative name would be looked for in whatever folder the check was
  // started in, which says nothing of what a driver manager would load.
  if (path[0] != '/' || ::lstat(path, &named) != 0) return look;
  look.through_link = S_ISLNK(named.st_mode);
  if (::stat(path, &status) != 0) {
    look.seen = seen_from(named, Found::missing);  // a dangling link
    return look;
  }
  look.seen = seen_from(status, kind_of(status.st_mode));
  if (look.seen.found != Found::regular) return look;
  UniqueFd file;
  if (!open_checked(AT_FDCWD, path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, status, file)) {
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
