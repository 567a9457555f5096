// The key writer's entry point. One call sets or deletes one key, or removes
// one section, by streaming the file through a private temporary file in the
// same folder and renaming that over it. Only a regular file standing at the
// path itself is read: root runs it in folders that other accounts control,
// where a link or a FIFO is theirs to plant. The lock on the file is taken
// before the first byte is read and held until the rename, so concurrent
// calls take turns instead of overwriting each other's work; a lock that is
// not given up in time ends the call rather than stalling it.
//
// The layers below, from the top: replace.h (the replacement of a file),
// line_rules.h (what becomes of each line), file_lines.h (lines of any
// length), temp_file.h and file_lock.h (the new file and the lock), and
// file_io.h (descriptors and buffered output).
#include <errno.h>

#include "inifile/inifile.h"
#include "line_rules.h"
#include "outcome.h"
#include "replace.h"

namespace {

using inifile_detail::Deadline;
using inifile_detail::Outcome;

// Each retry means another call replaced the file under us and finished, so a
// healthy system never comes near this bound.
constexpr int kReopenAttempts = 1000;

// The refusals that the header promises an errno for set it last, after
// every descriptor of the call is closed.
int result_of(Outcome outcome) {
  switch (outcome) {
    case Outcome::done:
      return 0;
    case Outcome::lock_timed_out:
      errno = EWOULDBLOCK;
      break;
    case Outcome::is_link:
      errno = ELOOP;
      break;
    case Outcome::is_folder:
      errno = EISDIR;
      break;
    case Outcome::not_a_file:
    case Outcome::refused:
      errno = EINVAL;
      break;
    case Outcome::failed:
    case Outcome::path_moved:
      break;
  }
  return -1;
}

}  // namespace

extern "C" int ini_write_key(const char* section_name, const char* key_name, const char* new_value,
                             const char* path) {
  inifile_detail::Request request;
  inifile_detail::PathParts parts;
  if (section_name == nullptr || path == nullptr ||
      !inifile_detail::make_request(section_name, key_name, new_value, request) ||
      !inifile_detail::split_path(path, parts)) {
    return result_of(Outcome::refused);
  }
  const Deadline deadline;
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    const Outcome outcome = inifile_detail::write_once(request, parts, deadline);
    if (outcome != Outcome::path_moved) return result_of(outcome);
  }
  // Whatever the last look saw, the cause is the file's being replaced faster
  // than the call could follow it.
  errno = EBUSY;
  return -1;
}
