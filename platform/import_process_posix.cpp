// The import tool's child process on a POSIX system.
//
// The child may run with an account's ids, so that account can attach to it,
// read its /proc entries and signal it. It must therefore carry nothing of
// the run's: no terminal, no descriptor, no working folder, no environment.
// And since the account can stop it, the run waits for it only so long.
// A child that cannot become the tool (no session, no ids, no exec) gives up
// with the process helper's status, 255.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/child_process_posix.h"
#include "platform/fixed_buf.h"
#include "platform/migration_host_posix.h"

namespace platform {

namespace {

// How long one import may take. Long enough for any real import, and longer
// than the INI writer's wait for a lock, so a held lock fails the import
// rather than getting it killed. A stopped or stuck child costs the run at
// most this, once per import. Tests build with a shorter one.
#ifndef ZEPHRANE_IMPORT_DEADLINE_SECONDS
#define ZEPHRANE_IMPORT_DEADLINE_SECONDS 60
#endif
constexpr int kImportDeadlineSeconds = ZEPHRANE_IMPORT_DEADLINE_SECONDS;
// When an import still running is worth a record: an administrator watching
// the log sees what the run waits for before the deadline ends it. A test
// build's shortened deadline gets its mark halfway.
constexpr int kImportProgressSeconds = kImportDeadlineSeconds > 10
                                           ? 5
                                           : (kImportDeadlineSeconds + 1) / 2;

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
// group the parent can kill as a whole. The mask is the run's no more
// either: a run started with 000 would have the tool make an account's
// odbcinst.ini writable by its whole group.
constexpr mode_t kToolCreationMask = 022;

bool detach_from_the_run() {
  (void)::umask(kToolCreationMask);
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
  exec_program(command.tool, argv, environment.entries);
  if (errno == ENOEXEC) {
    // A script without a "#!" line: run by the shell, as execlp would.
    const char* shell_argv[] = {"sh",      command.tool,   "-input", command.input,
                                "-output", command.output, system,   nullptr};
    exec_program(kShell, shell_argv, environment.entries);
  }
  give_up();
}

struct ProgressContext {
  SystemLog& log;
  const ImportCommand& command;
};

void record_still_running(void* context) {
  const auto& progress = *static_cast<const ProgressContext*>(context);
  LogRecord record;
  record.text("import still running after ")
      .number(kImportProgressSeconds)
      .text(" s (killed at ")
      .number(kImportDeadlineSeconds)
      .text(" s): ")
      .name(progress.command.input);
  progress.log.record(LogTopic::run, record.view());
}

ImportEnd ending_of(const BoundedWait& waited) {
  if (waited.killed) return {ImportEnd::killed_at_deadline, kImportDeadlineSeconds};
  if (waited.status < 0) return {ImportEnd::unknown, 0};
  if (WIFEXITED(waited.status)) return {ImportEnd::exited, WEXITSTATUS(waited.status)};
  if (WIFSIGNALED(waited.status)) return {ImportEnd::signalled, WTERMSIG(waited.status)};
  return {ImportEnd::unknown, 0};
}

}  // namespace

ImportStart PosixMigrationHost::run_import(const ImportCommand& command, ImportEnd& end) {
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
  const pid_t child = fork_child([&] { become_import_tool(command, environment); });
  if (child < 0) return ImportStart::fork_failed;
  ProgressContext progress{log_, command};
  end = ending_of(wait_for_child_reporting(child, kImportDeadlineSeconds, kImportProgressSeconds,
                                           record_still_running, &progress));
  return ImportStart::ran;
}

}  // namespace platform
