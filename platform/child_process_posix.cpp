#include "platform/child_process_posix.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace platform {

namespace {

void default_action(int signal_number) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  (void)::sigaction(signal_number, &action, nullptr);
}

timespec now() {
  timespec time{};
  ::clock_gettime(CLOCK_MONOTONIC, &time);
  return time;
}

bool passed(const timespec& deadline) {
  const timespec time = now();
  return time.tv_sec > deadline.tv_sec ||
         (time.tv_sec == deadline.tv_sec && time.tv_nsec >= deadline.tv_nsec);
}

// Polls rather than sleeping in waitpid: a stopped child never ends by
// itself. The pause grows so that a quick child costs little and a slow one
// few wake-ups.
bool ended_before(pid_t child, const timespec& deadline, int* status = nullptr) {
  long pause_ns = 1'000'000;
  for (;;) {
    const pid_t ended = ::waitpid(child, status, WNOHANG);
    if (ended == child || (ended < 0 && errno != EINTR)) return true;
    if (passed(deadline)) return false;
    const timespec pause{0, pause_ns};
    ::nanosleep(&pause, nullptr);
    if (pause_ns < 50'000'000) pause_ns *= 2;
  }
}

}  // namespace

void exec_program(const char* path, const char* const* argv, const char* const* environment) {
  default_action(SIGPIPE);
  default_action(SIGCHLD);
  if (environment == nullptr) {
    ::execv(path, const_cast<char* const*>(argv));
  } else {
    ::execve(path, const_cast<char* const*>(argv), const_cast<char* const*>(environment));
  }
}

void give_up() { ::_exit(kChildGaveUp); }

bool take_account_ids(const char* name, uid_t uid, gid_t gid) {
  const bool groups = name != nullptr ? ::initgroups(name, gid) == 0 : ::setgroups(0, nullptr) == 0;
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

bool run_quietly_and_wait(const char* path, const char* const* argv) {
  const pid_t child = fork_child([&] {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0 || ::dup2(null, STDERR_FILENO) < 0) return;
    exec_program(path, argv, nullptr);
  });
  if (child < 0) return false;
  const int status = wait_for_child(child);
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The child writes its errno to a close-on-exec pipe only when the exec
// returns, so the parent reads nothing at all once the program runs.
bool start_program(const char* path, const char* const* argv, pid_t& started) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  UniqueFd exec_failed(ends[0]);
  UniqueFd report_exec_failure(ends[1]);
  const pid_t child = fork_child([&] {
    exec_program(path, argv, nullptr);
    const int error = errno;
    (void)!::write(report_exec_failure.get(), &error, sizeof error);
  });
  if (child < 0) return false;
  report_exec_failure.reset();
  int error = 0;
  ssize_t got;
  while ((got = ::read(exec_failed.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (got != 0) {
    (void)wait_for_child(child);
    return false;
  }
  started = child;
  return true;
}

int wait_for_child(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

void wait_for_child_at_most(pid_t child, int seconds) {
  timespec deadline = now();
  deadline.tv_sec += seconds;
  if (!ended_before(child, deadline)) kill_and_reap(child);
}

BoundedWait wait_for_child_reporting(pid_t child, int seconds, int progress_seconds,
                                     void (*progress)(void*), void* context) {
  const timespec start = now();
  timespec deadline = start;
  deadline.tv_sec += seconds;
  int status = -1;
  if (progress != nullptr && progress_seconds < seconds) {
    timespec report_at = start;
    report_at.tv_sec += progress_seconds;
    if (ended_before(child, report_at, &status)) return {false, status};
    progress(context);
  }
  if (ended_before(child, deadline, &status)) return {false, status};
  kill_and_reap(child);
  return {true, -1};
}

void kill_and_reap(pid_t child) {
  // The group is the child's own once it has called setsid; before that, or
  // in a child that never does, only the child itself is there to be killed.
  (void)::kill(-child, SIGKILL);
  (void)::kill(child, SIGKILL);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace platform
