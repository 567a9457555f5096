// Looking at files a root process does not own, for a program that only
// reports on them: nothing is created, changed, executed or loaded, no
// link is followed where others could plant one, no FIFO or device is
// opened, and nothing waits. The configuration folders are reached one
// level at a time through descriptors. A name is first held by an O_PATH
// descriptor, which opens nothing, and judged by fstat on that descriptor;
// only a regular file is then opened for reading, through the descriptor
// itself (/proc/self/fd), so a FIFO or a device swapped in at the name is
// never opened.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "platform/elf_header.h"
#include "platform/fixed_buf.h"
#include "platform/unique_fd.h"

namespace platform {

enum class Found {
  missing,
  regular,      // a regular file, opened when asked for
  link,         // a symbolic link where a file or folder was expected: not followed
  not_regular,  // a FIFO, a device, a socket or a folder
  unreadable,   // there, but it could not be opened or read, or a folder on the
                // way is closed to this process
  too_large,    // larger than the caller's bound: not read
};

// What was seen at a name, as fstat(2) on a descriptor that holds the name
// itself tells it.
struct Seen {
  Found found = Found::missing;
  mode_t mode = 0;  // type and permission bits
  uid_t uid = 0;
  gid_t gid = 0;
  nlink_t links = 0;
  off_t size = 0;
  dev_t device = 0;
  ino_t inode = 0;
};

[[nodiscard]] const char* found_name(Found found);

// An absolute folder path opened from "/" one level at a time, no level a
// link; invalid when a level is missing, a link or no folder.
[[nodiscard]] UniqueFd open_folder_from_root(std::string_view absolute_path);

// A home folder as the user database names it: the folders above it as
// given, the home itself without following a link. `seen` tells what stands
// there (Found::link for a home that is a link).
[[nodiscard]] UniqueFd open_home_folder(std::string_view home, Seen& seen);

// The folder `name` inside `folder`, never through a link.
[[nodiscard]] UniqueFd open_folder_at(const UniqueFd& folder, const char* name);

// What stands at `name` inside `folder`, without following a link; when it
// is a regular file of at most `max_bytes` and `file` is given, it is opened
// for reading into `file` (O_NONBLOCK | O_NOCTTY, through the descriptor
// that held the name). A larger file is Found::too_large and stays closed.
[[nodiscard]] Seen look_at(const UniqueFd& folder, const char* name, off_t max_bytes,
                           UniqueFd* file);

// A name through which the INI reader can open the very file `file` holds,
// whatever has happened to its path since ("/dev/fd/N").
[[nodiscard]] bool name_of_open_file(const UniqueFd& file, PathBuf& name);

// A library as a driver manager would load it: by its absolute path (a
// relative one counts as missing), links followed as the loader follows
// them (`through_link` says whether the last name was one). Only a regular
// file is opened, without blocking, and only its header is read and judged.
// What it finds is what this process may see: a path through a folder
// closed to it is Found::unreadable.
struct LibraryLook {
  Seen seen;
  bool through_link = false;
  ElfVerdict verdict = ElfVerdict::not_elf;  // meaningful when seen.found is regular
};
[[nodiscard]] LibraryLook look_at_library(const char* path);

// Whether `path` names an existing file, links followed, nothing opened.
[[nodiscard]] bool file_exists(const char* path);

// Whether a driver manager's installer library is installed, told without
// loading it: a regular file at its path, links followed.
[[nodiscard]] bool library_installed(const char* path);

// The user database, from its start. The strings are borrowed until the
// next call; end_accounts() closes the enumeration.
struct Account {
  uid_t uid;
  gid_t gid;
  const char* name;
  const char* home;
};
[[nodiscard]] bool next_account(Account& account);
void end_accounts();

// The account this process runs as (its effective user id), copied; false
// when the user database does not know it.
struct RunningAccount {
  uid_t uid = 0;
  gid_t gid = 0;
  FixedBuf<256> name;
  PathBuf home;
};
[[nodiscard]] bool running_account(RunningAccount& running);

// `path` with every link resolved, as the setup resolves a destination;
// false when it names nothing or does not fit.
[[nodiscard]] bool resolve_path(std::string_view path, PathBuf& resolved);

}  // namespace platform
