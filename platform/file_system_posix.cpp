#include <fcntl.h>
#include <sys/stat.h>

#include <string_view>

#include "platform/file_system.h"
#include "platform/fixed_buf.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

// Opens the folder that holds the last component of an absolute path, one
// level at a time from "/" and never through a link; `name` is left naming
// that last component.
UniqueFd open_parent_without_links(std::string_view path, PathBuf& name) {
  if (path.empty() || path.front() != '/') return UniqueFd();
  UniqueFd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string_view rest = path.substr(1);
  for (std::size_t slash; folder.valid() && (slash = rest.find('/')) != std::string_view::npos;) {
    PathBuf component;
    if (!component.assign(rest.substr(0, slash))) return UniqueFd();
    rest.remove_prefix(slash + 1);
    if (component.size() == 0) continue;
    folder.reset(::openat(folder.get(), component.c_str(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!folder.valid() || rest.empty() || !name.assign(rest)) return UniqueFd();
  return folder;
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
