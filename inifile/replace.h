// The replacement of a file, the layer that ini_write_key calls: the folder
// opened once, the name looked at without following it, the file opened and
// checked again, locked (file_lock.h) and re-checked, its new content
// streamed through the line rules (line_rules.h) into a temporary file
// beside it (temp_file.h) that is committed over it; or, for a file that
// cannot be read, the append of the new section under the same lock.
#pragma once

#include <limits.h>

#include "bounded_text.h"
#include "file_lock.h"
#include "line_rules.h"
#include "outcome.h"

namespace inifile_detail {

// Where `path` lives: its folder, opened once so that every later step names
// the same folder, and its last component.
struct [[gnu::visibility("hidden")]] PathParts {
  BoundedText<PATH_MAX> folder;
  const char* name;
};

// False for a path that names no file: empty, or ending in '/'.
[[nodiscard]] [[gnu::visibility("hidden")]] bool split_path(const char* path, PathParts& parts);

// One attempt at the change; path_moved asks the caller to try again.
[[gnu::visibility("hidden")]] Outcome write_once(const Request& request, const PathParts& parts, const Deadline& deadline);

}  // namespace inifile_detail
