#include "file_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

#include "inifile/inifile.h"

namespace inifile_detail {

namespace {

constexpr long long kNanosecondsPerSecond = 1000 * 1000 * 1000;
// The lock is polled, first after a millisecond, then at doubling pauses up
// to this one: short enough that a lock given up is taken soon after, long
// enough that a wait of INI_LOCK_WAIT_SECONDS costs a few thousand tries.
constexpr long long kFirstLockPause = 1000 * 1000;
constexpr long long kLongestLockPause = 16 * 1000 * 1000;
static_assert(INI_LOCK_WAIT_SECONDS > 0, "a call must try the lock at least for a moment");

}  // namespace

void pause_for(long long nanoseconds) {
  struct timespec pause = {static_cast<time_t>(nanoseconds / kNanosecondsPerSecond),
                           static_cast<long>(nanoseconds % kNanosecondsPerSecond)};
  // An interrupted pause only means the next poll comes early; the deadline
  // is read from the clock, not counted from pauses.
  nanosleep(&pause, nullptr);
}

Deadline::Deadline() {
  clock_gettime(CLOCK_MONOTONIC, &at_);
  at_.tv_sec += INI_LOCK_WAIT_SECONDS;
}

long long Deadline::nanoseconds_left() const {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (static_cast<long long>(at_.tv_sec) - now.tv_sec) * kNanosecondsPerSecond +
         (at_.tv_nsec - now.tv_nsec);
}

// A blocking flock would wait as long as anyone who can open the file for
// reading holds LOCK_SH on it, so any account could stall a root caller for
// ever. flock, unlike fcntl locks, is not dropped when some other descriptor
// of the file is closed, and the kernel releases it when the holder dies.
Outcome lock_file(int fd, const Deadline& deadline) {
  long long pause = kFirstLockPause;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return Outcome::done;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Outcome::failed;
    const long long left = deadline.nanoseconds_left();
    if (left <= 0) return Outcome::lock_timed_out;
    pause_for(pause < left ? pause : left);
    pause = pause * 2 < kLongestLockPause ? pause * 2 : kLongestLockPause;
  }
}

// A link put at the name meanwhile counts as another file, so that the next
// look refuses it.
Outcome check_still_named(int folder, const char* name, int fd, struct stat& locked) {
  struct stat named;
  if (fstat(fd, &locked) != 0) return Outcome::failed;
  if (fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Outcome::path_moved : Outcome::failed;
  }
  if (named.st_dev != locked.st_dev || named.st_ino != locked.st_ino) return Outcome::path_moved;
  return Outcome::done;
}

}  // namespace inifile_detail
