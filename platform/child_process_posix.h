// Child processes on a POSIX system: the one place where the platform layer
// forks, execs and waits. Generic POSIX code.
//
// A child of this program never returns into the run: it ends by exec or
// by _exit, so the parent's stdio buffers are never flushed twice and its
// exit handlers never run in the child. Between fork and that end it makes
// system calls only. Every child that is started is waited for by whoever
// started it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

namespace platform {

// How a child ends when it cannot become what it was started for: its
// program could not be run, or the ids or streams it needed could not be
// had. exit(-1), as a waiting parent sees it.
inline constexpr int kChildGaveUp = 255;

// Forks and runs `in_child` in the child, which ends there by exec or
// _exit; should `in_child` return, the child gives up. The parent gets the
// child's id, or -1 when no child could be made.
template <typename InChild>
[[nodiscard]] pid_t fork_child(const InChild& in_child);

// In a child: replaces it with the program at `path`, SIGPIPE's and
// SIGCHLD's default actions given back first (this process ignores SIGPIPE
// for its own sake, and an ignored disposition would survive the exec).
// `environment` null keeps this process's environment. Returns only when
// the exec failed, with errno saying why.
void exec_program(const char* path, const char* const* argv, const char* const* environment);

// In a child: ends it with kChildGaveUp.
[[noreturn]] void give_up();

// Takes the account's groups (its supplementary groups from the user
// database when `name` is given, none otherwise), group id and user id, in
// that order: once the user id is dropped, the groups can no longer be set.
// True only when the process then runs with exactly that user id.
[[nodiscard]] bool take_account_ids(const char* name, uid_t uid, gid_t gid);

// Standard input, output and error on /dev/null.
[[nodiscard]] bool standard_streams_to_dev_null();

// Runs the program with its standard output and error on /dev/null and
// waits for it; true when it exited with status 0.
[[nodiscard]] bool run_quietly_and_wait(const char* path, const char* const* argv);

// Starts the program as a direct child with this process's own standard
// streams and does not wait for it. True, with `started` set, only when the
// program runs: an exec that failed is told apart from one that worked.
[[nodiscard]] bool start_program(const char* path, const char* const* argv, pid_t& started);

// The child's wait status once it has ended, or -1 when it cannot be had
// (the child is not ours, or the kernel reaped it for an ignored SIGCHLD).
int wait_for_child(pid_t child);

// Waits at most `seconds` for the child. One still running then, stopped
// or not, is killed with its process group, when it leads one, and reaped.
void wait_for_child_at_most(pid_t child, int seconds);

// As wait_for_child_at_most, calling `progress` once with `context` when the
// child is still running after `progress_seconds`: a long wait is seen while
// it lasts. `status` is the child's wait status, -1 when it could not be had.
struct BoundedWait {
  bool killed;  // still running at the bound, and killed
  int status;
};
[[nodiscard]] BoundedWait wait_for_child_reporting(pid_t child, int seconds, int progress_seconds,
                                                   void (*progress)(void*), void* context);

// Kills the child, and its process group when it leads one, and reaps it.
void kill_and_reap(pid_t child);

template <typename InChild>
pid_t fork_child(const InChild& in_child) {
  const pid_t child = ::fork();
  if (child == 0) {
    in_child();
    give_up();
  }
  return child;
}

}  // namespace platform
