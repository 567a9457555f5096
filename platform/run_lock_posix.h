// The lock our setups and removals take turns by: a file of our own beside
// the configuration files, held with flock(2) from the copy of the files to
// the commit of the changes. Generic POSIX code.
//
// Only the account the run works as can open it: it is created 0600 through
// the folder's descriptor, never through a link, and used only when it is a
// regular file with one name owned by that account, so nobody else can hold
// it to keep runs waiting. The kernel drops the lock of a run that dies.
#pragma once

#include <string_view>

#include "platform/staged_configuration.h"
#include "platform/unique_fd.h"

namespace platform {

inline constexpr std::string_view kRunLockName = ".zephrane-odbc.lock";

// How long a run waits for another run's turn to end. A run holds the lock
// from its copy to its commit: its driver-manager calls and, for each of at
// most four files, the INI writer's own lock wait; this is longer than an
// honest run takes and bounds what a stuck one costs.
#ifndef ZEPHRANE_RUN_LOCK_WAIT_SECONDS
#define ZEPHRANE_RUN_LOCK_WAIT_SECONDS 60
#endif
inline constexpr int kRunLockWaitSeconds = ZEPHRANE_RUN_LOCK_WAIT_SECONDS;

class RunLock {
 public:
  // Takes the lock in the open folder `folder` (whose path is `folder_path`,
  // for failure lines), waiting at most kRunLockWaitSeconds. False, with
  // `failure` set, when the lock file cannot be had or is not ours, or the
  // wait ran out.
  [[nodiscard]] bool take(int folder, std::string_view folder_path, StagingFailure& failure);
  void release() { file_.reset(); }
  [[nodiscard]] bool held() const { return file_.valid(); }

 private:
  UniqueFd file_;
};

}  // namespace platform
