// The import tool's child process on a POSIX system.
//
// The child may run with an account's ids, so that account can attach to it,
// read its /proc entries and signal it. It must therefore carry nothing of
// the run's: no terminal, no descriptor, no working folder, no environment.
// And since the account can stop it, the run waits for it only so long.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/child_process_posix.h"
#include "platform/fixed_buf.h"
#include "platform/migration_host.h"

namespace platform {

namespace {

// What a waiting parent sees when the child ends with exit(-1).
constexpr int kChildGaveUp = -1;

// How long one import may take. Long enough for any real import, and longer
// than the INI writer's wait for a lock, so a held lock fails the import
// rather than getting it killed. A stopped or stuck child costs the run at
// most this, once per import. Tests build with a shorter one.
#ifndef ZEPHRANE_IMPORT_DEADLINE_SECONDS
#define ZEPHRANE_IMPORT_DEADLINE_SECONDS 60
#endif
constexpr int kImportDeadlineSeconds = ZEPHRANE_IMPORT_DEADLINE_SECONDS;

// The environment the tool gets: a fixed search path and who it runs as.
constexpr const char* kChildPath = "PATH=/usr/bin:/bin";
constexpr const char* kShell = "/bin/sh";

// "NAME=" and a value from the user database; a value too long for the
// area leaves the variable out rather than cut.
using EnvEntry = FixedBuf<kPathBufferSize + 16>;

struct ChildEnvironment {
  EnvEntry home;
  EnvEntry user;
  EnvEntry logname;
  const char* entries[5] = {};

  void build(const char* name, const char* home_folder) {
    std::size_t count = 0;
    entries[count++] = kChildPath;
    if (home_folder != nullptr && home.assign("HOME=") && home.append(home_folder)) {
      entries[count++] = home.c_str();
    }
    if (name != nullptr && user.assign("USER=") && user.append(name) &&
        logname.assign("LOGNAME=") && logname.append(name)) {
      entries[count++] = user.c_str();
      entries[count++] = logname.c_str();
    }
    entries[count] = nullptr;
  }
};

// The child's copy of the parent's stdio buffers must never be flushed, and
// the parent's exit handlers must not run twice: the child only ever leaves
// through exec or _exit.
[[noreturn]] void give_up() { _exit(kChildGaveUp); }

// Groups first: once the user id is dropped, the groups can no longer be set.
// A run without root can take no ids at all: its own account's import runs
// with the ids it has already, and any other account's import is given up.
bool take_ids_of(const UserEntry& account) {
  if (::geteuid() != 0) return account.uid == ::geteuid();
  return take_account_ids(account.name, account.uid, account.gid);
}

void close_descriptors_from(int first) {
  if (::close_range(unsigned(first), UINT_MAX, 0) == 0) return;
  const long limit = ::sysconf(_SC_OPEN_MAX);
  for (int fd = first; fd < (limit > 0 ? int(limit) : 1024); ++fd) (void)::close(fd);
}

// A session of its own: no controlling terminal to type into, and a process
// group the parent can kill as a whole.
bool detach_from_the_run() {
  ::signal(SIGPIPE, SIG_DFL);  // ignored dispositions would survive the exec
  ::signal(SIGCHLD, SIG_DFL);
  if (::setsid() < 0 || !standard_streams_to_dev_null()) return false;
  close_descriptors_from(STDERR_FILENO + 1);
  return ::chdir("/") == 0;
}

[[noreturn]] void become_import_tool(const ImportCommand& command,
                                     const ChildEnvironment& environment) {
  if (!detach_from_the_run()) give_up();
  if (command.as_account != nullptr && !take_ids_of(*command.as_account)) give_up();
  const char* system = command.system ? "-system" : nullptr;
  const char* argv[] = {command.tool,   "-input", command.input, "-output",
                        command.output, system,   nullptr};
  char* const* env = const_cast<char* const*>(environment.entries);
  ::execve(command.tool, const_cast<char* const*>(argv), env);
  if (errno == ENOEXEC) {
    // A script without a "#!" line: run by the shell, as execlp would.
    const char* shell_argv[] = {"sh",          command.tool,   "-input", command.input,
                                "-output",     command.output, system,   nullptr};
    ::execve(kShell, const_cast<char* const*>(shell_argv), env);
  }
  give_up();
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
// itself. The pause grows so that a quick import costs little and a slow one
// few wake-ups.
bool ended_before(pid_t child, const timespec& deadline) {
  long pause_ns = 1'000'000;
  for (;;) {
    const pid_t ended = ::waitpid(child, nullptr, WNOHANG);
    if (ended == child || (ended < 0 && errno != EINTR)) return true;
    if (passed(deadline)) return false;
    const timespec pause{0, pause_ns};
    ::nanosleep(&pause, nullptr);
    if (pause_ns < 50'000'000) pause_ns *= 2;
  }
}

void kill_and_reap(pid_t child) {
  // The group is the child's own once it has called setsid; before that,
  // only the child itself exists to be killed.
  (void)::kill(-child, SIGKILL);
  (void)::kill(child, SIGKILL);
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}

void wait_with_deadline(pid_t child) {
  timespec deadline = now();
  deadline.tv_sec += kImportDeadlineSeconds;
  if (!ended_before(child, deadline)) kill_and_reap(child);
}

}  // namespace

ImportStart PosixMigrationHost::run_import(const ImportCommand& command) {
  // Everything the child needs is prepared here: after fork it only makes
  // system calls.
  ChildEnvironment environment;
  if (command.as_account != nullptr) {
    environment.build(command.as_account->name, command.as_account->home);
  } else {
    const passwd* run_account = ::getpwuid(::geteuid());
    environment.build(run_account != nullptr ? run_account->pw_name : nullptr,
                      run_account != nullptr ? run_account->pw_dir : nullptr);
  }
  const pid_t child = ::fork();
  if (child < 0) return ImportStart::fork_failed;
  if (child == 0) become_import_tool(command, environment);
  wait_with_deadline(child);
  return ImportStart::ran;
}

}  // namespace platform
