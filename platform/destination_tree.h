// Whether an install destination is a tree only root can change, and if
// not, whose it is.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace platform {

// The account a tree belongs to, whose rights the driver manager then works
// with alone.
struct TreeOwner {
  uid_t uid;
  gid_t gid;
};

// True when this run is root's, a destination is given, and the resolved
// destination, a folder on the way to it, or its Library or Library/ODBC
// could be changed by someone else than root: owned by another account, or
// writable by group or others (Library/ODBC may be writable by group 0 or
// 80, as the layout gives it). `owner` is then the destination folder's
// owner, or "nobody" when that is root: a tree others can change is never
// worked in with root's rights. False, with `owner` untouched, otherwise.
[[nodiscard]] bool destination_open_to_others(bool destination_given, std::string_view prefix,
                                              TreeOwner& owner);

}  // namespace platform
