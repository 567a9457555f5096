// The migration host on a POSIX system: files and folders through openat(2)
// and fstat(2), the user database through getpwent(3)
// (migration_host_posix.cpp), and the import tool's child
// (import_process_posix.cpp).
#pragma once

#include "platform/migration_host.h"
#include "platform/system_log.h"

namespace platform {

class PosixMigrationHost final : public MigrationHost {
 public:
  // `log` gets a record while an import runs long.
  explicit PosixMigrationHost(SystemLog& log = no_system_log()) : log_(log) {}

  bool next_user(UserEntry& entry) override;
  void end_users() override;
  bool user_by_id(uid_t uid, UserEntry& entry) override;
  uid_t effective_user() override;
  bool resolve(const char* path, PathBuf& resolved) override;

  int open_directory(const char* path) override;
  int open_directory_at(int dir, const char* name) override;
  int make_directory_at(int dir, const char* name, mode_t mode) override;
  OpenedFile create_file_at(int dir, const char* name, mode_t mode) override;
  int open_file_at(int dir, const char* name) override;
  Presence presence_at(int dir, const char* name) override;
  bool facts(int fd, FileFacts& facts) override;
  int fchmod(int fd, mode_t mode) override;
  int fchown(int fd, uid_t uid, gid_t gid) override;
  void close(int fd) override;

  ImportStart run_import(const ImportCommand& command, ImportEnd& end) override;

 private:
  SystemLog& log_;
};

}  // namespace platform
