#include <fcntl.h>
#include <sys/stat.h>

#include <string_view>

#include "platform/file_system_posix.h"
#include "platform/fixed_buf.h"
#include "platform/folder_walk_posix.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

constexpr uid_t kRoot = 0;
constexpr mode_t kWriteByOthers = S_IWGRP | S_IWOTH;

// Opens the folder that holds the last component of an absolute path
// without following a link at any level; `name` is left naming that last
// component, `owner` the folder's owner.
UniqueFd open_parent_without_links(std::string_view path, PathBuf& name, uid_t& owner) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) return UniqueFd();
  if (!name.assign(path.substr(slash + 1))) return UniqueFd();
  return open_folder_without_links(path.substr(0, slash + 1),
                                   [&](const struct stat& level) { owner = level.st_uid; });
}

}  // namespace

int PosixFileSystem::chmod(const char* path, mode_t mode) {
  PathBuf name;
  uid_t folder_owner = kRoot;
  const UniqueFd folder = open_parent_without_links(path, name, folder_owner);
  if (!folder.valid()) return -1;
  const UniqueFd file(
      ::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status;
  if (!file.valid() || ::fstat(file.get(), &status) != 0) return -1;
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1) return -1;
  if (status.st_uid == kRoot && folder_owner == kRoot) return ::fchmod(file.get(), mode);
  // An account's file, or one in an account's folder: what its owner chose
  // stays, but no one else is let in to write it.
  const mode_t chosen = status.st_mode & 07777;
  if ((chosen & kWriteByOthers) == 0) return 0;
  return ::fchmod(file.get(), chosen & ~kWriteByOthers);
}

}  // namespace platform
