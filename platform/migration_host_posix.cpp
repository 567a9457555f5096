// The migration's file and user-database services on a POSIX system. The
// import child lives in import_process_posix.cpp.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/migration_host_posix.h"

namespace platform {

bool PosixMigrationHost::next_user(UserEntry& entry) {
  const passwd* account = ::getpwent();
  if (account == nullptr) return false;
  entry = {account->pw_uid, account->pw_gid, account->pw_name, account->pw_dir};
  return true;
}

void PosixMigrationHost::end_users() { ::endpwent(); }

bool PosixMigrationHost::user_by_id(uid_t uid, UserEntry& entry) {
  const passwd* account = ::getpwuid(uid);
  if (account == nullptr) return false;
  entry = {account->pw_uid, account->pw_gid, account->pw_name, account->pw_dir};
  return true;
}

uid_t PosixMigrationHost::effective_user() { return ::geteuid(); }

bool PosixMigrationHost::resolve(const char* path, PathBuf& resolved) {
  char* canonical = ::realpath(path, nullptr);
  if (canonical == nullptr) return false;
  PathBuf candidate;
  const bool fits = candidate.assign(canonical);
  std::free(canonical);
  return fits && resolved.assign(candidate.view());
}

int PosixMigrationHost::open_directory(const char* path) {
  return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int PosixMigrationHost::open_directory_at(int dir, const char* name) {
  return ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

int PosixMigrationHost::make_directory_at(int dir, const char* name, mode_t mode) {
  return ::mkdirat(dir, name, mode);
}

// O_NONBLOCK: whoever controls the folder could leave a FIFO under the
// name, and an open that waits for its other end would hang the run.
OpenedFile PosixMigrationHost::create_file_at(int dir, const char* name, mode_t mode) {
  constexpr int kNoSurprises = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  const int made = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | kNoSurprises, mode);
  if (made >= 0 || errno != EEXIST) return {made, made >= 0};
  // A file that is there already is only looked at and given its mode and
  // owner: no open for writing, which a device would act on and the INI
  // writer's lease would wait for.
  return {::openat(dir, name, O_RDONLY | kNoSurprises), false};
}

int PosixMigrationHost::open_file_at(int dir, const char* name) {
  return ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

Presence PosixMigrationHost::presence_at(int dir, const char* name) {
  struct stat status;
  if (::fstatat(dir, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return Presence::absent;
  return S_ISLNK(status.st_mode) ? Presence::symbolic_link : Presence::present;
}

bool PosixMigrationHost::facts(int fd, FileFacts& facts) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return false;
  facts = {status.st_dev,   status.st_ino, status.st_mode,
           status.st_nlink, status.st_uid, status.st_gid};
  return true;
}

int PosixMigrationHost::fchmod(int fd, mode_t mode) { return ::fchmod(fd, mode); }

int PosixMigrationHost::fchown(int fd, uid_t uid, gid_t gid) { return ::fchown(fd, uid, gid); }

void PosixMigrationHost::close(int fd) { (void)::close(fd); }

}  // namespace platform
