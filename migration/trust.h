// Whether a file or folder can be relied on by a run that may be root.
//
// The import tool is run by its path, and the system's imports run with the
// run's own rights on paths below the destination. Whoever can write any
// folder on such a path could swap what the path names between the check
// and the use, so, as doas does for its configuration, a path is trusted
// only when every level of it is owned by root or by the run's own account
// and writable by no one else. The one exception is where the driver
// manager's layout itself gives group write: the system's Library/ODBC
// folder and its two files, writable by the administrators' group.
#pragma once

#include <string_view>

#include "platform/migration_host.h"
#include "platform/odbc_files.h"
#include "platform/unique_fd.h"

namespace migration {

// The group the layout gives write on the system's Library/ODBC and its
// files: "admin" on macOS.
using platform::kAdministratorsGroup;

enum class GroupWrite { refused, administrators_only };

[[nodiscard]] bool written_only_by_trusted(const platform::FileFacts& facts, uid_t run_user,
                                           GroupWrite group_write);

// A regular file with one name. Any other file may be shared with a place
// its folder's owner does not control (a hard link to a system file), or
// may block whoever opens it (a FIFO, a device).
[[nodiscard]] bool is_single_regular_file(const platform::FileFacts& facts);

// An open folder and whether it and every folder above it, as far as it was
// reached by this walk, are trusted. A sticky folder such as /tmp is not
// trusted itself, but where everything above it is, it leaves the entries
// of root's (or of the run's account) to their owner: nobody else can
// rename or remove them, so such an entry can be trusted below it.
struct Folder {
  platform::UniqueFd fd;
  bool trusted;
  bool sticky_below_trusted = false;
};

// Opens an absolute path without links from "/", one level at a time,
// never following a link.
[[nodiscard]] Folder open_absolute_folder(platform::MigrationHost& host, std::string_view path,
                                          uid_t run_user);

// The folder `name` inside `parent`, never through a link.
[[nodiscard]] Folder open_folder_below(platform::MigrationHost& host, const Folder& parent,
                                       const char* name, uid_t run_user, GroupWrite group_write);

// A regular file at an absolute path whose every level, the file included,
// is trusted: what a root run may execute by that path.
[[nodiscard]] bool trusted_program(platform::MigrationHost& host, std::string_view path,
                                   uid_t run_user);

}  // namespace migration
