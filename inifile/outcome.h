// How one attempt at a change ended, as the layers of the writer hand it up;
// ini_write_key turns it into its result and errno.
#pragma once

namespace inifile_detail {

enum class Outcome {
  done,
  failed,          // errno as the failing system call left it
  path_moved,      // the name now stands for another file: look again
  lock_timed_out,  // EWOULDBLOCK
  is_link,         // ELOOP
  is_folder,       // EISDIR
  not_a_file,      // EINVAL: a FIFO, a device or a socket
  refused,         // EINVAL: an argument that would not read back as given
};

}  // namespace inifile_detail
