// Opening an absolute folder path as root in a tree others may write: one
// level at a time from "/", never through a link, so that no name on the way
// can be swapped for a link between a check and its use. Generic POSIX code.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <string_view>

#include "platform/fixed_buf.h"
#include "platform/unique_fd.h"

namespace platform {

// Whether a folder that a root run looks a name up in leaves that name to
// root alone: owned by root and writable by no one else, or a sticky folder
// such as /tmp, where only root and the owner of an entry can rename or
// remove it, looking up an entry `next` that root owns. `next` is null
// where nothing is looked up in the folder any more (the destination
// itself). A folder the layout gives group write (Library/ODBC) is judged
// where that layout is known, not here.
inline bool leaves_name_to_root(const struct stat& folder, const struct stat* next) {
  if (folder.st_uid != 0) return false;
  if ((folder.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  return (folder.st_mode & S_ISVTX) != 0 && next != nullptr && next->st_uid == 0;
}

// The folder at `path`, or an invalid descriptor when a level is missing, a
// link or no folder. `visit` sees the status of every level opened, "/" and
// the folder itself included, in order.
template <typename Visit>
UniqueFd open_folder_without_links(std::string_view path, Visit visit) {
  if (path.empty() || path.front() != '/') return UniqueFd();
  UniqueFd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat status;
  if (!folder.valid() || ::fstat(folder.get(), &status) != 0) return UniqueFd();
  visit(status);
  for (std::string_view rest = path; !rest.empty();) {
    const std::size_t slash = rest.find('/');
    PathBuf component;
    if (!component.assign(rest.substr(0, slash))) return UniqueFd();
    rest.remove_prefix(slash == std::string_view::npos ? rest.size() : slash + 1);
    if (component.size() == 0) continue;
    folder.reset(
        ::openat(folder.get(), component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid() || ::fstat(folder.get(), &status) != 0) return UniqueFd();
    visit(status);
  }
  return folder;
}

}  // namespace platform
