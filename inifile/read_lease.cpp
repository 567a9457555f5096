#include "read_lease.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>

namespace inifile_detail {

#if defined(F_SETLEASE) && defined(F_GETLEASE) && defined(F_SETSIG)

// A lease that breaks signals the descriptor's owner, with SIGIO unless
// F_SETSIG names another, and SIGIO ends a process that does not handle it.
// SIGURG, which nothing sends to a regular file's owner otherwise, is
// ignored unless handled; and the owner is cleared right after the lease is
// set (setting it makes the caller the owner), so from then on no signal is
// sent at all.
ReadLease::Start ReadLease::take() {
  if (fcntl(fd_, F_SETSIG, SIGURG) != 0) return Start::unavailable;
  if (fcntl(fd_, F_SETLEASE, F_RDLCK) != 0) {
    return errno == EAGAIN ? Start::busy : Start::unavailable;
  }
  held_ = true;
  if (fcntl(fd_, F_SETOWN, 0) != 0) {
    release();
    return Start::unavailable;
  }
  return Start::held;
}

// While a lease breaks, F_GETLEASE gives the type it is breaking to.
bool ReadLease::intact() const { return !held_ || fcntl(fd_, F_GETLEASE) == F_RDLCK; }

void ReadLease::release() {
  if (!held_) return;
  held_ = false;
  fcntl(fd_, F_SETLEASE, F_UNLCK);
}

#else

// No leases here: every call goes by change time, size and bytes alone.
ReadLease::Start ReadLease::take() { return Start::unavailable; }
bool ReadLease::intact() const { return true; }
void ReadLease::release() {}

#endif

}  // namespace inifile_detail
