// The lock layer: calls on one file take turns through flock(2) on the file
// itself, waiting a bounded time, and then make sure that the name still
// stands for the file they locked. The replacement of a file (replace.h)
// builds on this; the temporary file (temp_file.h) knows nothing of it.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include "outcome.h"

namespace inifile_detail {

// When a call stops waiting for locks. One deadline serves the whole call,
// so a file replaced again and again while we wait cannot stretch the wait.
class [[gnu::visibility("hidden")]] Deadline {
 public:
  Deadline();
  long long nanoseconds_left() const;

 private:
  struct timespec at_;
};

// Sleeps about that long; an interrupted pause only ends early.
[[gnu::visibility("hidden")]] void pause_for(long long nanoseconds);

// Takes the file's exclusive lock, polling until the deadline:
// lock_timed_out when it is not had by then.
[[gnu::visibility("hidden")]] Outcome lock_file(int fd, const Deadline& deadline);

// After waiting for the lock, the name may already stand for a newer file
// put there by the call we waited for; that file is the one to change, so
// this gives path_moved. `locked` receives the locked file's status.
[[gnu::visibility("hidden")]] Outcome check_still_named(int folder, const char* name, int fd,
                                                        struct stat& locked);

}  // namespace inifile_detail
