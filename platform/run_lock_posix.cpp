/*
 * Polls a non-blocking flock(2) on a file opened and checked through one descriptor, until the
 * lock is had or a deadline passes; the descriptor moves into the object on success and closes on
 * failure.
 */
#include "platform/run_lock_posix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

// How often a waiting run looks again.
constexpr long kRetryNanoseconds = 20L * 1000 * 1000;

// Monotonic, so setting the wall clock neither stretches nor cuts the wait; 5 s and 250000000 ns
// give 5.25.
double seconds_now() {
  timespec now{};
  (void)::clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

bool fail(StagingFailure& failure, std::string_view doing, std::string_view folder_path,
          int error) {
  failure.doing = doing;
  failure.error = error;
  (void)(failure.path.assign(folder_path) && failure.path.append("/") &&
         failure.path.append(kRunLockName));
  return false;
}

}  // namespace

bool RunLock::take(int folder, std::string_view folder_path, StagingFailure& failure) {
  PathBuf name;
  (void)name.assign(kRunLockName);
  UniqueFd file(
      ::openat(folder, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!file.valid()) return fail(failure, kCannotLock, folder_path, errno);
  struct stat status;
  if (::fstat(file.get(), &status) != 0) return fail(failure, kCannotLock, folder_path, errno);
  // Anything else at that name may be held, or be opened, by someone else.
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || status.st_uid != ::geteuid()) {
    return fail(failure, kCannotLock, folder_path, EPERM);
  }
  const double give_up_at = seconds_now() + kRunLockWaitSeconds;
  // The lock belongs to this open of the file, so a second take() on the same folder while held
  // would wait on itself.
  while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return fail(failure, kCannotLock, folder_path, errno);
    }
    // Checked after a failed try, so even a zero wait tries once; error is 0 because no system
    // call broke.
    if (seconds_now() >= give_up_at) return fail(failure, kLockHeldTooLong, folder_path, 0);
    const timespec pause{0, kRetryNanoseconds};
    (void)::nanosleep(&pause, nullptr);
  }
  file_ = std::move(file);
  return true;
}

}  // namespace platform
