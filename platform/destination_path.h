// Resolving an install destination once, before the run touches anything,
// into the absolute path that every later step uses.
//
// The destination is looked up one name at a time from "/" (or from the
// run's working folder, when it is relative), through descriptors: "." and
// ".." are taken as the folders they name, a link is read and its target
// looked up in its place (at most kMaxLinksFollowed of them), and nothing is
// handed to realpath(3), whose PATH_MAX bound a deep tree can exceed. Every
// level the lookup passes through is judged as destination_tree.h says.
//
// On success the path is absolute and holds no "." or ".." component, no
// link and no doubled or trailing "/"; it fits a path buffer. A destination
// that resolves to "/" through folders root alone controls names the
// running system: no destination is given then, as for "/" itself.
#pragma once

#include <string_view>

#include "platform/destination_tree.h"
#include "platform/fixed_buf.h"

namespace platform {

// As many links as the kernel follows in one lookup (Linux's MAXSYMLINKS).
inline constexpr int kMaxLinksFollowed = 40;

struct ResolvedDestination {
  bool given = false;  // false: the running system
  PathBuf prefix;      // the resolved folder, empty for "/"
  bool open_to_others = false;
  TreeOwner owner{};  // whose tree it is, when open to others
  // Open only for how it was spelled: the resolved path alone, judged the
  // same way, is root's (an account's folder before a "..", an account's
  // link to a root-owned folder). A check that sees only that path, as the
  // migration's does, would take the tree for root's.
  bool through_others = false;
};

// 0 with `resolved` filled, or the errno that ended the lookup, with
// `resolved` untouched: ENOENT for a missing level, ENOTDIR for a level that
// is no folder, EACCES, ELOOP for too many links, ENAMETOOLONG when the path
// (with the targets of its links, or resolved) does not fit a path buffer.
[[nodiscard]] int resolve_destination(std::string_view spelled, ResolvedDestination& resolved);

}  // namespace platform
