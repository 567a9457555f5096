// Path-level file operations for files the run itself owns (the system-wide
// configuration files). Files in other accounts' homes are never reached
// through this interface.
#pragma once

#include <sys/types.h>

namespace platform {

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // 0 or -1, as chmod(2).
  virtual int chmod(const char* path, mode_t mode) = 0;
};

class PosixFileSystem final : public FileSystem {
 public:
  int chmod(const char* path, mode_t mode) override;
};

}  // namespace platform
