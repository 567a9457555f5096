/*
 * Judges level by level whether a destination stays under root's control, and remembers whose it
 * is when it does not. The lookup feeds pass() for the names it resolves, then arrive() with the
 * folder it reached; open_to_others() is read after that. The first finding stands, since later
 * ones return early once open_ is set.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/destination_tree.h"
#include "platform/folder_walk_posix.h"
#include "platform/odbc_files.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

constexpr uid_t kRoot = 0;
constexpr uid_t kNobody = 65534;

TreeOwner nobody() {
  const passwd* account = ::getpwnam("nobody");
  return account != nullptr ? TreeOwner{account->pw_uid, account->pw_gid}
                            : TreeOwner{kNobody, kNobody};
}

// Library/ODBC may be writable by the groups the layout gives it.
bool layout_group_write(const struct stat& status) {
  return (status.st_mode & S_IWOTH) == 0 &&
         (status.st_gid == 0 || status.st_gid == kAdministratorsGroup);
}

// Opens `name` below `folder` without following a link; an absent name is
// no one's to change, a link or anything else than a folder is open.
enum class Level { closed, open, absent };
enum class GroupWrite { refused, layout };
Level look_below(UniqueFd& folder, const char* name, GroupWrite group_write) {
  UniqueFd next(::openat(folder.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat status;
  // A link, which O_NOFOLLOW refuses, or a plain file fails with an errno other than ENOENT and so
  // counts as open.
  if (!next.valid()) return errno == ENOENT ? Level::absent : Level::open;
  if (::fstat(next.get(), &status) != 0 || status.st_uid != kRoot) return Level::open;
  const bool closed = (status.st_mode & (S_IWGRP | S_IWOTH)) == 0 ||
                      (group_write == GroupWrite::layout && layout_group_write(status));
  if (!closed) return Level::open;
  // The caller's descriptor moves down to the level just checked, so the next name is looked up
  // inside it.
  folder = std::move(next);
  return Level::closed;
}

}  // namespace

void TreeJudge::open_for(uid_t uid, gid_t gid) {
  if (open_) return;
  open_ = true;
  owner_ = {uid, gid};
}

void TreeJudge::open_for_everyone() {
  if (open_) return;
  open_ = true;
  owner_ = nobody();
}

void TreeJudge::pass(const struct stat& folder, const struct stat& entry) {
  // A root-owned folder of mode 1777 with an entry of uid 1000 gets past this test and yields uid
  // 1000; with a root-owned entry it returns here.
  if (!judging_ || open_ || leaves_name_to_root(folder, &entry)) return;
  if (folder.st_uid != kRoot) {
    open_for(folder.st_uid, folder.st_gid);
  } else if ((folder.st_mode & S_ISVTX) != 0) {
    // In a sticky folder only the entry's owner (and root) can move it.
    open_for(entry.st_uid, entry.st_gid);
  } else {
    open_for_everyone();
  }
}

void TreeJudge::arrive(int destination, const struct stat& status) {
  if (!judging_ || open_) return;
  if (status.st_uid != kRoot) return open_for(status.st_uid, status.st_gid);
  if (!leaves_name_to_root(status, nullptr)) return open_for_everyone();
  // look_below() replaces the descriptor it is given, so it gets a duplicate and `destination`
  // itself stays open.
  UniqueFd folder(::fcntl(destination, F_DUPFD_CLOEXEC, 0));
  if (!folder.valid()) return open_for_everyone();
  const Level library = look_below(folder, "Library", GroupWrite::refused);
  if (library == Level::absent) return;
  if (library == Level::open || look_below(folder, "ODBC", GroupWrite::layout) == Level::open) {
    open_for_everyone();
  }
}

bool TreeJudge::open_to_others(TreeOwner& owner) const {
  if (!open_) return false;
  owner = owner_;
  return true;
}

}  // namespace platform
