// The private folder a run's configuration is staged in, and the copy of a
// live file into it. Generic POSIX code.
//
// The staging folder is made fresh, 0700, beside the run's lock file, under
// a random name with a fixed beginning; a killed run leaves its folder
// behind, and the next run removes such folders, its own account's only,
// while it holds the lock. Everything is done through folder descriptors,
// never following a link.
#pragma once

#include <string_view>

#include "platform/fixed_buf.h"

namespace platform {

inline constexpr std::string_view kStagingPrefix = ".zephrane-odbc.staging.";

// Makes a new staging folder in the open folder `parent`; its name in `name`.
// 0, or errno.
[[nodiscard]] int make_staging_folder(int parent, PathBuf& name);

// Removes every staging folder in `parent` that belongs to this process's
// account, with what is in it; other entries of that name are left alone.
void remove_leftover_staging(int parent);

// Removes the staging folder `name` in `parent` with its files and folders.
void remove_staging_folder(int parent, const char* name);

// Copies the live file `name` in the open folder `live` (-1 when that folder
// does not exist) to a new file `name` in the open folder `staged`. The live
// file is opened without following a link and without blocking, and copied
// only when it is a regular file with one name; a missing one gives an empty
// copy and `absent`. 0, or errno (ELOOP, EINVAL for a FIFO or device,
// EMLINK for a second name, or the system call's own).
[[nodiscard]] int copy_live_file(int live, const char* name, int staged, bool& absent);

// True when the open folder holds only entries named in `allowed`; otherwise
// false, with the first other entry's name in `stray`.
[[nodiscard]] bool folder_holds_only(int folder, std::initializer_list<std::string_view> allowed,
                                     PathBuf& stray);

}  // namespace platform
