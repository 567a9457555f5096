#include "platform/child_process_posix.h"

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

namespace platform {

bool take_account_ids(const char* name, uid_t uid, gid_t gid) {
  const bool groups =
      name != nullptr ? ::initgroups(name, gid) == 0 : ::setgroups(0, nullptr) == 0;
  if (!groups || ::setgid(gid) != 0 || ::setuid(uid) != 0) return false;
  return ::getuid() == uid && ::geteuid() == uid;
}

bool standard_streams_to_dev_null() {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return false;
  for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
    if (::dup2(null, stream) < 0) return false;
  }
  return true;
}

}  // namespace platform
