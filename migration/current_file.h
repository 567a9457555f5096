// Whom a current configuration file is kept for, and with what mode.
//
// The system's files, in a tree only root can change, get the layout's
// fixed mode and owner. A file in an account's tree (its home, or a
// destination it owns) is the account's: it is never made writable by
// group or others, not even for a moment, since every ordinary account
// shares a group, and a file that belongs to anyone else (a file of
// another account's renamed into the tree, or one root left there) is
// neither handed over, nor changed, nor imported into.
#pragma once

#include <sys/types.h>

#include "platform/migration_host.h"
#include "platform/unique_fd.h"

namespace migration {

enum class TreeKind { system, account };

// Who the current files of one tree go to.
struct FileKeeper {
  uid_t uid;
  gid_t gid;
  TreeKind tree;
};

// The mode a file or folder this run makes gets: the layout's, less group
// and other write in an account's tree.
[[nodiscard]] mode_t mode_to_make(mode_t layout_mode, TreeKind tree);

// Settles an open current file by the rules of its tree; `made` tells
// whether this run made it. In the system's tree a plain file gets the
// owner first and then `layout_mode`, so that its group write never reaches
// any group but the keeper's; one whose owner cannot be set (a run without
// root) stays the running account's and is kept as in an account's tree.
// In an account's tree a file this run made goes to the keeper with
// mode_to_make(); one the keeper already owns keeps its mode, less group
// and other write. True when the file is now one the import may write: a
// regular file with one name that is, in an account's tree, the keeper's.
[[nodiscard]] bool settle_current_file(platform::MigrationHost& host,
                                       const platform::UniqueFd& file, bool made,
                                       const FileKeeper& keeper, mode_t layout_mode);

// An open file that is a regular file with one name and belongs to `uid`.
[[nodiscard]] bool plain_file_of(platform::MigrationHost& host, const platform::UniqueFd& file,
                                 uid_t uid);

}  // namespace migration
