// Path-level file operations for files the run itself owns (the system-wide
// configuration files). Files in other accounts' homes are never reached
// through this interface. Even so, a path is walked from "/" without
// following a link at any level, and only a regular file with one name is
// changed: whoever can write a folder on the way must not be able to point
// the change at another file. Nor is group or other write ever granted on
// a file an account owns, or in a folder an account owns: every ordinary
// account shares a group.
#pragma once

#include <sys/types.h>

namespace platform {

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // 0 or -1, as chmod(2) of an absolute path; -1 also where a link, a
  // second name or a file other than a regular one was met. `mode` is set
  // as given only where root owns the file and the folder that holds it;
  // anywhere else the file keeps its mode, less group and other write.
  virtual int chmod(const char* path, mode_t mode) = 0;
};

}  // namespace platform
