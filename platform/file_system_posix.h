// The file system on a POSIX system: every level opened with openat(2)
// without following a link, and the change made through the descriptor.
#pragma once

#include "platform/file_system.h"

namespace platform {

class PosixFileSystem final : public FileSystem {
 public:
  int chmod(const char* path, mode_t mode) override;
};

}  // namespace platform
