#include <fcntl.h>
#include <sys/stat.h>

#include <string_view>

#include "platform/file_system_posix.h"
#include "platform/fixed_buf.h"
#include "platform/folder_walk_posix.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

// Opens the folder that holds the last component of an absolute path
// without following a link at any level; `name` is left naming that last
// component.
UniqueFd open_parent_without_links(std::string_view path, PathBuf& name) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) return UniqueFd();
  if (!name.assign(path.substr(slash + 1))) return UniqueFd();
  return open_folder_without_links(path.substr(0, slash + 1), [](const struct stat&) {});
}

}  // namespace

int PosixFileSystem::chmod(const char* path, mode_t mode) {
  PathBuf name;
  const UniqueFd folder = open_parent_without_links(path, name);
  if (!folder.valid()) return -1;
  const UniqueFd file(
      ::openat(folder.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status;
  if (!file.valid() || ::fstat(file.get(), &status) != 0) return -1;
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1) return -1;
  return ::fchmod(file.get(), mode);
}

}  // namespace platform
