// Operating-system services the legacy-configuration migration needs.
//
// Every folder the migration works in may belong to someone else: a home
// belongs to its account, and the destination tree of an install may be a
// volume or a folder an ordinary account can write. So files are reached
// only through descriptors: a starting folder is opened once by its path
// (a destination or a home as given, links and all), every level below it
// through the one above without following a link, and modes and owners are
// changed through the descriptor that was checked. Nothing here blocks on a
// FIFO or a device.
//
// Descriptors are plain ints here so that a fake can hand out its own; they
// are always given back through close(), as a UniqueFd made with the host
// does.
#pragma once

#include <sys/types.h>

#include "platform/fixed_buf.h"
#include "platform/unique_fd.h"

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

// What fstat(2) tells of an open file, as far as the migration decides by it.
struct FileFacts {
  dev_t device;
  ino_t inode;
  mode_t mode;  // type and permission bits
  nlink_t links;
  uid_t uid;
  gid_t gid;
};

// One run of the import tool: TOOL -input INPUT -output OUTPUT [-system].
struct ImportCommand {
  const char* tool;  // absolute; no search path is consulted
  const char* input;
  const char* output;
  bool system;
  // Set for an import as an account (its own files, or the system's pair in
  // a tree it owns): the child takes the account's groups (none when `name`
  // is null), group id and user id, in that order, before it runs the tool,
  // and ends with status 255 without running it when any of them cannot be
  // taken. Null: the child keeps the rights of the run.
  const UserEntry* as_account;
};

enum class ImportStart { ran, fork_failed };

// How an import that ran ended, as far as the run could see it.
struct ImportEnd {
  enum Kind { exited, signalled, killed_at_deadline, unknown } kind = unknown;
  int status = 0;  // the exit status, or the signal that ended it
};

// A descriptor from create_file_at(), or -1, and whether the file was made
// by that call rather than found.
struct OpenedFile {
  int fd;
  bool made;
};

class MigrationHost : public FdCloser {
 public:
  ~MigrationHost() override = default;

  // The user database, from its start, as getpwent(3). `entry` is left
  // untouched at the end. end_users() closes the enumeration.
  [[nodiscard]] virtual bool next_user(UserEntry& entry) = 0;
  virtual void end_users() = 0;
  // The entry of a user id, as getpwuid(3); false, with `entry` untouched,
  // when the database has none. Its strings stay valid until the next call
  // to any of these three.
  [[nodiscard]] virtual bool user_by_id(uid_t uid, UserEntry& entry) = 0;

  // The effective user id of the run: beside root, the one owner whose
  // files and folders the run may trust.
  [[nodiscard]] virtual uid_t effective_user() = 0;

  // `path` resolved once, links and all, into an absolute path without
  // links, "." or "..". False, with `resolved` untouched, when it names
  // nothing or the result does not fit.
  [[nodiscard]] virtual bool resolve(const char* path, PathBuf& resolved) = 0;

  // A folder by its path, following links: a start as given.
  [[nodiscard]] virtual int open_directory(const char* path) = 0;
  // A folder inside `dir` that is not a link.
  [[nodiscard]] virtual int open_directory_at(int dir, const char* name) = 0;
  // 0 or -1, as mkdirat(2).
  virtual int make_directory_at(int dir, const char* name, mode_t mode) = 0;
  // A file inside `dir`: made afresh with `mode` when the name is free
  // (never through a link), else the one there opened without following a
  // link, for reading only. Whatever kind of file is found, the open does
  // not block; the caller checks with facts() what it got. `made` tells the
  // two apart: only a file this call made is the run's to hand to anyone.
  [[nodiscard]] virtual OpenedFile create_file_at(int dir, const char* name, mode_t mode) = 0;
  // An existing file inside `dir` that is not a link, opened for reading
  // without blocking.
  [[nodiscard]] virtual int open_file_at(int dir, const char* name) = 0;
  [[nodiscard]] virtual Presence presence_at(int dir, const char* name) = 0;
  // fstat(2) of an open descriptor; false, with `facts` untouched, on failure.
  [[nodiscard]] virtual bool facts(int fd, FileFacts& facts) = 0;
  virtual int fchmod(int fd, mode_t mode) = 0;
  virtual int fchown(int fd, uid_t uid, gid_t gid) = 0;
  void close(int fd) override = 0;

  // Starts the import tool in a child process and waits for it to end, for
  // at most the import deadline, a bound fixed when the program is built; a
  // child still running then is killed with its process group. The child
  // starts a session of its own, has /dev/null as its standard streams and
  // no other descriptor, works in "/" with the file-creation mask 022 (a file
  // the tool makes is never writable by group or others, whatever mask the
  // run was started with) and gets a fixed environment: PATH=/usr/bin:/bin
  // and the HOME, USER and LOGNAME of the account it runs as (the run's own
  // for the system's imports, those the database has for an account). A
  // tool that is no
  // executable format is run by /bin/sh, as execlp(3) does. How it ended
  // goes to `end` for the run's record; only a child that cannot be made
  // changes the outcome.
  [[nodiscard]] virtual ImportStart run_import(const ImportCommand& command, ImportEnd& end) = 0;
};

}  // namespace platform
