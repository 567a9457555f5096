// How one attempt at a change ended, as the layers of the writer hand it up;
// ini_write_key turns it into its result and errno.
#pragma once

#include <errno.h>

namespace inifile_detail {

enum class Outcome {
  done,
  failed,          // errno as the failing system call left it
  unsynced,        // the new content is in place, but the folder could not be synced
  path_moved,      // the name now stands for another file: look again
  kept_moving,     // EBUSY: it did so again and again, faster than we could follow
  changed,         // the file changed in place since it was read: read it again
  kept_changing,   // EBUSY: it did so at every pass the call may make
  lock_timed_out,  // EWOULDBLOCK
  is_link,         // ELOOP
  is_folder,       // EISDIR
  not_a_file,      // EINVAL: a FIFO, a device or a socket
  refused,         // EINVAL: an argument that would not read back as given
  // Only between the layers of a batch of changes, which then goes on one
  // change at a time:
  not_readable,   // no file to read: the first change appends, as one call would
  one_at_a_time,  // a key line too long for the batch's memory
};

// The result an outcome gives a caller: 0, or -1 with the errno that the
// header promises for it set, after every descriptor of the call is closed.
inline int result_of(Outcome outcome) {
  switch (outcome) {
    case Outcome::done: return 0;
    case Outcome::lock_timed_out: errno = EWOULDBLOCK; break;
    case Outcome::is_link: errno = ELOOP; break;
    case Outcome::is_folder: errno = EISDIR; break;
    case Outcome::kept_moving:
    case Outcome::kept_changing: errno = EBUSY; break;
    case Outcome::not_a_file:
    case Outcome::refused: errno = EINVAL; break;
    case Outcome::failed:
    case Outcome::unsynced:
    case Outcome::path_moved:
    case Outcome::changed:
    case Outcome::not_readable:
    case Outcome::one_at_a_time: break;
  }
  return -1;
}

}  // namespace inifile_detail
