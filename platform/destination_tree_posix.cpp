#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/destination_tree.h"
#include "platform/fixed_buf.h"
#include "platform/folder_walk_posix.h"
#include "platform/odbc_files.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

constexpr uid_t kRoot = 0;
constexpr uid_t kNobody = 65534;

enum class GroupWrite { refused, layout };

bool closed(const struct stat& status, GroupWrite group_write) {
  if (status.st_uid != kRoot || (status.st_mode & S_IWOTH) != 0) return false;
  if ((status.st_mode & S_IWGRP) == 0) return true;
  return group_write == GroupWrite::layout &&
         (status.st_gid == 0 || status.st_gid == kAdministratorsGroup);
}

// Opens `name` below `folder` without following a link; an absent name is
// no one's to change, a link or anything else than a folder is open.
enum class Level { closed, open, absent };
Level look_below(UniqueFd& folder, const char* name, GroupWrite group_write) {
  UniqueFd next(::openat(folder.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status;
  if (!next.valid()) return errno == ENOENT ? Level::absent : Level::open;
  if (::fstat(next.get(), &status) != 0 || !closed(status, group_write)) return Level::open;
  folder = std::move(next);
  return Level::closed;
}

bool resolved_tree_is_closed(const char* resolved, struct stat& destination) {
  bool all_closed = true;
  struct stat last {};
  UniqueFd folder = open_folder_without_links(resolved, [&](const struct stat& level) {
    all_closed = all_closed && closed(level, GroupWrite::refused);
    last = level;
  });
  if (!folder.valid()) return false;
  destination = last;
  if (!all_closed) return false;
  const Level library = look_below(folder, "Library", GroupWrite::refused);
  if (library != Level::closed) return library == Level::absent;
  return look_below(folder, "ODBC", GroupWrite::layout) != Level::open;
}

}  // namespace

bool destination_open_to_others(bool destination_given, std::string_view prefix, TreeOwner& owner) {
  if (!destination_given || ::geteuid() != kRoot) return false;
  PathBuf given;
  if (!given.assign(prefix)) return false;
  char* resolved = ::realpath(given.c_str(), nullptr);
  // A destination that does not exist holds nothing to be steered through.
  if (resolved == nullptr) return false;
  struct stat destination {};
  const bool is_closed = resolved_tree_is_closed(resolved, destination);
  std::free(resolved);
  if (is_closed) return false;
  if (destination.st_uid != kRoot && destination.st_nlink != 0) {
    owner = {destination.st_uid, destination.st_gid};
    return true;
  }
  const passwd* nobody = ::getpwnam("nobody");
  owner =
      nobody != nullptr ? TreeOwner{nobody->pw_uid, nobody->pw_gid} : TreeOwner{kNobody, kNobody};
  return true;
}

}  // namespace platform
