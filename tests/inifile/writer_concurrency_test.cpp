// Calls at the same time: on one file they take turns and none loses
// another's change; on different files they do not wait for each other.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "inifile/inifile.h"
#include "writer_test_support.h"

namespace {

using writer_test::list_dir;
using writer_test::read_file;
using writer_test::ScratchDir;
using writer_test::write_file;

constexpr int kWriters = 8;
constexpr int kKeysPerWriter = 5;

std::string key_of(int writer, int key) {
  return std::string("w").append(std::to_string(writer)).append("k").append(std::to_string(key));
}

std::string filler(int lines) {
  std::string text = "[A]\n";
  for (int line = 0; line < lines; ++line) text += "fill" + std::to_string(line) + " = x\n";
  return text + "[B]\nlast = 1\n";
}

int wait_for(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A call gives up with EWOULDBLOCK when the lock is not had within
// INI_LOCK_WAIT_SECONDS, which the tests build short; on a loaded machine a
// queue of writers can take that long, and a refusal changes nothing, so the
// writer asks again, as a caller that must have its key in would.
constexpr int kAttemptsPerKey = 5;

bool write_waiting_out_refusals(const char* section, const std::string& name,
                                const std::string& path) {
  for (int attempt = 0; attempt < kAttemptsPerKey; ++attempt) {
    if (ini_write_key(section, name.c_str(), ("value of " + name).c_str(), path.c_str()) == 0)
      return true;
    if (errno != EWOULDBLOCK) return false;
  }
  return false;
}

TEST(WriterConcurrency, EveryCallThatSucceedsKeepsItsKey) {
  ScratchDir dir;
  const std::string path = dir.file("shared.ini");
  write_file(path, filler(5000));

  // The children wait on this pipe so that they all start at once.
  int start[2];
  ASSERT_EQ(pipe2(start, O_CLOEXEC), 0);
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(start[1]);
      char go;
      if (read(start[0], &go, 1) < 0) _exit(255);
      int failed = 0;
      for (int key = 0; key < kKeysPerWriter; ++key) {
        const std::string name = key_of(writer, key);
        const char* section = (writer + key) % 2 == 0 ? "A" : "B";
        if (!write_waiting_out_refusals(section, name, path)) failed |= 1 << key;
      }
      _exit(failed);
    }
    children.push_back(child);
  }
  close(start[0]);
  close(start[1]);

  const std::string after_all = [&] {
    std::vector<int> failures;
    for (const pid_t child : children) failures.push_back(wait_for(child));
    const std::string text = read_file(path);
    for (int writer = 0; writer < kWriters; ++writer) {
      EXPECT_TRUE(WIFEXITED(failures[writer])) << "writer " << writer;
      const int failed = WEXITSTATUS(failures[writer]);
      for (int key = 0; key < kKeysPerWriter; ++key) {
        const std::string name = key_of(writer, key);
        const bool present =
            text.find("\n" + name + " = value of " + name + "\n") != std::string::npos;
        if (failed & (1 << key)) {
          ADD_FAILURE() << name << " was refused although calls only wait for each other";
        } else {
          EXPECT_TRUE(present) << name << " returned 0 but is not in the file";
        }
      }
    }
    return text;
  }();
  EXPECT_NE(after_all.find("fill4999 = x\n"), std::string::npos);
  EXPECT_NE(after_all.find("last = 1\n"), std::string::npos);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"shared.ini"});
}

// Holds the writer's lock on a file the way another call would.
class HeldLock {
 public:
  explicit HeldLock(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0 || flock(fd_, LOCK_EX) != 0) ADD_FAILURE() << "cannot lock " << path;
  }
  ~HeldLock() { release(); }
  int fd() const { return fd_; }
  void release() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// `held` is closed in the child: a forked copy of the descriptor would share
// the lock and keep it alive after the parent lets go.
pid_t start_call(const std::string& path, const char* key, int held = -1) {
  const pid_t child = fork();
  if (child == 0) {
    if (held >= 0) close(held);
    alarm(20);
    _exit(ini_write_key("Sec", key, "v", path.c_str()) == 0 ? 0 : 1);
  }
  return child;
}

bool still_running(pid_t child) {
  usleep(200 * 1000);
  int status;
  return waitpid(child, &status, WNOHANG) == 0;
}

TEST(WriterConcurrency, ACallOnAnotherFileDoesNotWait) {
  ScratchDir dir;
  const std::string locked = dir.file("locked.ini");
  const std::string free_file = dir.file("free.ini");
  write_file(locked, "[Sec]\n");
  write_file(free_file, "[Sec]\n");
  HeldLock lock(locked);

  const int status = wait_for(start_call(free_file, "Key", lock.fd()));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(free_file), "[Sec]\nKey = v\n");
}

TEST(WriterConcurrency, ACallWaitsForTheLockAndThenKeepsTheHoldersChange) {
  ScratchDir dir;
  const std::string path = dir.file("queued.ini");
  write_file(path, "[Sec]\n");
  HeldLock lock(path);

  const pid_t child = start_call(path, "Waiting", lock.fd());
  EXPECT_TRUE(still_running(child));
  EXPECT_EQ(read_file(path), "[Sec]\n");

  // While the child waits, the holder puts a new file in place, as a call
  // that holds the lock does. The waiting call must change that new file.
  const std::string replacement = dir.file("replacement");
  write_file(replacement, "[Sec]\nHolder = 1\n");
  ASSERT_EQ(rename(replacement.c_str(), path.c_str()), 0);
  lock.release();

  const int status = wait_for(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_file(path), "[Sec]\nHolder = 1\nWaiting = v\n");
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"queued.ini"});
}

}  // namespace
