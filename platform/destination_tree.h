// Whether an install destination is a tree only root can change, and if
// not, whose it is. The destination is judged as the lookup that resolves
// it passes through it (destination_path.h): every folder a name is looked
// up in, before or after a "..", a "." or a link, counts, so a destination
// spelled through a folder another account controls is that account's tree
// whatever it resolves to.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

// The account a tree belongs to, whose rights the driver manager then works
// with alone.
struct TreeOwner {
  uid_t uid;
  gid_t gid;
};

// Fed by the lookup, level after level; only a root run judges (an account's
// own run can do no more than that account may anyway).
class TreeJudge {
 public:
  explicit TreeJudge(bool judging) : judging_(judging) {}

  // `folder` is where the lookup looks a name up, `entry` what it finds
  // there, lstat-like: a folder, a link, or the folder itself for "." and
  // its parent for "..". The first level that another account could change
  // decides whose the tree is: a folder an account owns is that account's;
  // a sticky root-owned one is the owner's of the entry found in it; any
  // other folder that group or others can write is everyone's ("nobody").
  void pass(const struct stat& folder, const struct stat& entry);

  // The destination folder the lookup ended at, open as `destination`: it,
  // its Library and its Library/ODBC must be root's as well (Library/ODBC
  // may be writable by group 0 or 80, as the layout gives it).
  void arrive(int destination, const struct stat& status);

  // True when some level could be changed by someone else than root; `owner`
  // is then the account whose tree it is, or "nobody" when that is root or
  // everyone: a tree others can change is never worked in with root's
  // rights. False, with `owner` untouched, otherwise.
  [[nodiscard]] bool open_to_others(TreeOwner& owner) const;

 private:
  void open_for(uid_t uid, gid_t gid);
  void open_for_everyone();

  bool judging_;
  bool open_ = false;
  TreeOwner owner_{};
};

}  // namespace platform
