// Helpers shared by the key writer's tests: scratch folders, whole-file
// reads and writes, and child processes (some in a private
// mount namespace) that report back through a pipe.
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "file_bytes.h"

namespace writer_test {

// A fresh folder, removed with everything in it: as root on a private tmpfs
// that every account can reach (see private_scratch.h), else under the build
// tree.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

using test_support::read_file;
bool file_exists(const std::string& path);
using test_support::write_file;
// Names in a folder, "." and ".." left out, sorted.
std::vector<std::string> list_dir(const std::string& path);
// The folder's modification time and every entry with its kind, inode,
// mode, size, change time and its bytes or link text: equal before and after
// a call that changed nothing.
std::string describe_folder(const std::string& path);

// Runs `body` in a forked child; its returned text comes back ("" means all
// went well). A child that dies instead reports how.
std::string run_in_child(const std::function<std::string()>& body);

// As run_in_child, but the child first enters a mount namespace of its own,
// so that it can mount small file systems without the host seeing them.
// When that is impossible the text starts with kCannotIsolate.
std::string run_isolated(const std::function<std::string()>& body);
inline constexpr const char* kCannotIsolate = "cannot isolate: ";

// Mounts a tmpfs at `dir` (inside run_isolated only); "" or why not.
std::string mount_tmpfs(const std::string& dir, const std::string& options);

// Fills the file system with the file `filler`, then frees `room` bytes of
// it; "" or why not.
std::string fill_leaving(const std::string& filler, size_t room);

bool running_in_ci();

// Reads one byte, going on after EINTR; false at end of file or on error.
bool read_byte(int fd);

// Another process holding LOCK_SH on the file, as any account that may read
// it can. It lets go when a byte arrives on release_fd() or once every copy
// of that descriptor is closed, forked ones included.
class SharedLockHolder {
 public:
  explicit SharedLockHolder(const std::string& path);
  ~SharedLockHolder() { release(); }
  SharedLockHolder(const SharedLockHolder&) = delete;
  SharedLockHolder& operator=(const SharedLockHolder&) = delete;

  bool held() const { return held_; }
  int release_fd() const { return release_[1]; }

  // Lets go and waits until the holder is gone; true when it held the lock
  // to the end and closed it cleanly. Closing rather than writing: a holder
  // already told to go has closed its end, and a write would raise SIGPIPE.
  bool release();

 private:
  pid_t child_ = -1;
  int release_[2] = {-1, -1};
  bool held_ = false;
};

// Collects failed checks inside a child, where gtest assertions do not reach
// the parent.
class Findings {
 public:
  void check(bool ok, const std::string& what) {
    if (!ok) text_ += what + "\n";
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace writer_test

// Tests that need the superuser or a mount namespace skip on a developer's
// machine, and fail under CI, where they must run.
#define WRITER_TEST_NEED(condition, why)                               \
  do {                                                                 \
    if (!(condition)) {                                                \
      if (::writer_test::running_in_ci()) FAIL() << "needed: " << why; \
      GTEST_SKIP() << "needs " << why;                                 \
    }                                                                  \
  } while (0)

#define WRITER_TEST_ISOLATED(result_text)                                  \
  do {                                                                     \
    const std::string writer_test_result = (result_text);                  \
    if (writer_test_result.rfind(::writer_test::kCannotIsolate, 0) == 0) { \
      if (::writer_test::running_in_ci()) FAIL() << writer_test_result;    \
      GTEST_SKIP() << writer_test_result;                                  \
    }                                                                      \
    EXPECT_EQ(writer_test_result, "");                                     \
  } while (0)
