// Operating-system services the legacy-configuration migration needs.
//
// Two kinds of file access, on purpose:
//   - path operations, for the system-wide files below the destination
//     prefix, which belong to the run itself;
//   - descriptor operations, for folders inside an account's home. The
//     account controls those folders and could swap any name for a link
//     between a check and its use, so every level is opened through the one
//     above it without following a link, and modes and owners are changed
//     through the descriptor that was checked.
// Descriptors are plain ints here so that a fake can hand out its own; they
// are always given back through close().
#pragma once

#include <sys/types.h>

namespace platform {

// One entry of the user database. The strings are borrowed: they stay valid
// until the next call to next_user() or end_users().
struct UserEntry {
  uid_t uid;
  gid_t gid;  // primary group
  const char* name;
  const char* home;
};

// What an existence test found at a name, without following a final link.
enum class Presence { absent, present, symbolic_link };

// One run of the import tool: TOOL -input INPUT -output OUTPUT [-system].
struct ImportCommand {
  const char* tool;  // absolute; no search path is consulted
  const char* input;
  const char* output;
  bool system;
  // Set for an account's import: the child takes the account's groups, group
  // id and user id, in that order, before it runs the tool, and ends with
  // status 255 without running it when any of them cannot be taken. Null:
  // the child keeps the rights of the run.
  const UserEntry* as_account;
};

enum class ImportStart { ran, fork_failed };

class MigrationHost {
 public:
  virtual ~MigrationHost() = default;

  // The user database, from its start, as getpwent(3). `entry` is left
  // untouched at the end. end_users() closes the enumeration.
  [[nodiscard]] virtual bool next_user(UserEntry& entry) = 0;
  virtual void end_users() = 0;

  // Path operations; 0 or -1 as their POSIX namesakes.
  virtual int mkdir(const char* path, mode_t mode) = 0;
  // Opens for writing with creation allowed and without truncation, with
  // `mode` as the creation mode, and closes at once.
  virtual int create_if_absent(const char* path, mode_t mode) = 0;
  virtual int chmod(const char* path, mode_t mode) = 0;
  virtual int chown(const char* path, uid_t uid, gid_t gid) = 0;
  // access(F_OK): needs no read access to the file.
  [[nodiscard]] virtual bool exists(const char* path) = 0;

  // Descriptor operations; a descriptor, or -1.
  // A folder by its path, following links: a home as the database gives it.
  [[nodiscard]] virtual int open_directory(const char* path) = 0;
  // A folder inside `dir` that is not a link.
  [[nodiscard]] virtual int open_directory_at(int dir, const char* name) = 0;
  virtual int make_directory_at(int dir, const char* name, mode_t mode) = 0;
  // A file inside `dir` that is not a link, created with `mode` when absent
  // and never truncated. Never blocks, whatever kind of file is found.
  [[nodiscard]] virtual int create_file_at(int dir, const char* name, mode_t mode) = 0;
  // An existing file inside `dir` that is not a link. Never blocks.
  [[nodiscard]] virtual int open_file_at(int dir, const char* name) = 0;
  [[nodiscard]] virtual Presence presence_at(int dir, const char* name) = 0;
  // A regular file with a single name. Any other file may be shared with a
  // place outside the home (a hard link to a system file), and must not be
  // handed to the account.
  [[nodiscard]] virtual bool is_plain_file(int fd) = 0;
  virtual int fchmod(int fd, mode_t mode) = 0;
  virtual int fchown(int fd, uid_t uid, gid_t gid) = 0;
  virtual void close(int fd) = 0;

  // Starts the import tool in a child process and waits for it to end. Its
  // status is not looked at: only a child that cannot be made is reported.
  [[nodiscard]] virtual ImportStart run_import(const ImportCommand& command) = 0;
};

class PosixMigrationHost final : public MigrationHost {
 public:
  bool next_user(UserEntry& entry) override;
  void end_users() override;

  int mkdir(const char* path, mode_t mode) override;
  int create_if_absent(const char* path, mode_t mode) override;
  int chmod(const char* path, mode_t mode) override;
  int chown(const char* path, uid_t uid, gid_t gid) override;
  bool exists(const char* path) override;

  int open_directory(const char* path) override;
  int open_directory_at(int dir, const char* name) override;
  int make_directory_at(int dir, const char* name, mode_t mode) override;
  int create_file_at(int dir, const char* name, mode_t mode) override;
  int open_file_at(int dir, const char* name) override;
  Presence presence_at(int dir, const char* name) override;
  bool is_plain_file(int fd) override;
  int fchmod(int fd, mode_t mode) override;
  int fchown(int fd, uid_t uid, gid_t gid) override;
  void close(int fd) override;

  ImportStart run_import(const ImportCommand& command) override;
};

}  // namespace platform
