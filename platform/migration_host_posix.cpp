#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/migration_host.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

// What a waiting parent sees when the child ends with exit(-1).
constexpr int kChildGaveUp = -1;

// The child's copy of the parent's stdio buffers must never be flushed, and
// the parent's exit handlers must not run twice: the child only ever leaves
// through exec or _exit.
[[noreturn]] void give_up() { _exit(kChildGaveUp); }

// Groups first: once the user id is dropped, the groups can no longer be set.
// A run without root can take no ids at all: its own account's import runs
// with the ids it has already, and any other account's import is given up.
bool take_account_ids(const UserEntry& account) {
  if (::geteuid() != 0) return account.uid == ::geteuid();
  return ::initgroups(account.name, account.gid) == 0 && ::setgid(account.gid) == 0 &&
         ::setuid(account.uid) == 0;
}

[[noreturn]] void become_import_tool(const ImportCommand& command) {
  if (command.as_account != nullptr && !take_account_ids(*command.as_account)) give_up();
  const char* argv[] = {command.tool,   "-input",
                        command.input,  "-output",
                        command.output, command.system ? "-system" : nullptr,
                        nullptr};
  ::execv(command.tool, const_cast<char* const*>(argv));
  give_up();
}

}  // namespace

bool PosixMigrationHost::next_user(UserEntry& entry) {
  const passwd* account = ::getpwent();
  if (account == nullptr) return false;
  entry = {account->pw_uid, account->pw_gid, account->pw_name, account->pw_dir};
  return true;
}

void PosixMigrationHost::end_users() { ::endpwent(); }

int PosixMigrationHost::mkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }

int PosixMigrationHost::create_if_absent(const char* path, mode_t mode) {
  const UniqueFd file(::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, mode));
  return file.valid() ? 0 : -1;
}

int PosixMigrationHost::chmod(const char* path, mode_t mode) { return ::chmod(path, mode); }

int PosixMigrationHost::chown(const char* path, uid_t uid, gid_t gid) {
  return ::chown(path, uid, gid);
}

bool PosixMigrationHost::exists(const char* path) { return ::access(path, F_OK) == 0; }

int PosixMigrationHost::open_directory(const char* path) {
  return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int PosixMigrationHost::open_directory_at(int dir, const char* name) {
  return ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int PosixMigrationHost::make_directory_at(int dir, const char* name, mode_t mode) {
  return ::mkdirat(dir, name, mode);
}

// O_NONBLOCK: an account could leave a FIFO under the name, and an open that
// waits for its other end would hang the whole installation.
int PosixMigrationHost::create_file_at(int dir, const char* name, mode_t mode) {
  return ::openat(dir, name, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
}

int PosixMigrationHost::open_file_at(int dir, const char* name) {
  return ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

Presence PosixMigrationHost::presence_at(int dir, const char* name) {
  struct stat status;
  if (::fstatat(dir, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return Presence::absent;
  return S_ISLNK(status.st_mode) ? Presence::symbolic_link : Presence::present;
}

bool PosixMigrationHost::is_plain_file(int fd) {
  struct stat status;
  return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1;
}

int PosixMigrationHost::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }

int PosixMigrationHost::fchown(int fd, uid_t uid, gid_t gid) { return ::fchown(fd, uid, gid); }

void PosixMigrationHost::close(int fd) { (void)::close(fd); }

ImportStart PosixMigrationHost::run_import(const ImportCommand& command) {
  const pid_t child = ::fork();
  if (child < 0) return ImportStart::fork_failed;
  if (child == 0) become_import_tool(command);
  // Waited for even when a signal cuts the wait short: one import at a time.
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return ImportStart::ran;
}

}  // namespace platform
