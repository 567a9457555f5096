#include <sys/stat.h>

#include "platform/file_system.h"

namespace platform {

int PosixFileSystem::chmod(const char* path, mode_t mode) { return ::chmod(path, mode); }

}  // namespace platform
