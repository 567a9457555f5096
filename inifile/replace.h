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

// The file a pass works on, under its lock: the folder's descriptor and the
// name in it, for a change that needs scratch files of its own beside it
// (they take the temporary names, so a killed call's are leftovers).
struct [[gnu::visibility("hidden")]] Place {
  int folder;
  const char* name;
};

// What one pass over a file makes of it: one call's change, or a batch's.
class [[gnu::visibility("hidden")]] FileChange {
 public:
  // The new content, from the old file's lines, into `sink` (not flushed):
  // done, or refused to leave the file as it was, or why not. A change that
  // reads `lines` at all must walk them to their end at least once, since
  // the commit compares what that walk read with the file as it stands.
  virtual Outcome rewrite(FileLines & lines, ByteSink & sink, const Place& place) = 0;
  // What is appended to a file that cannot be read (see append_to_unreadable);
  // null when the change leaves such a file to its caller, who then gets
  // not_readable.
  virtual const Request* appended() const = 0;

 protected:
  ~FileChange() = default;
};

// The change made to the file at `parts`, looked at again each time the name
// turns out to stand for a newer file, all within one lock deadline.
[[gnu::visibility("hidden")]] Outcome write_file(FileChange& change, const PathParts& parts);

}  // namespace inifile_detail
