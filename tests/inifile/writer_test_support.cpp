/*
 * Gives file tests their surroundings: scratch folders that are deleted again, text snapshots of a
 * folder, forked children, and a second process that holds a file lock. The child runners send the
 * child's text back over a pipe until it closes, then reap the child and append how it ended if it
 * died. An isolated run also enters its own mount namespace first, so a tmpfs mounted by its body
 * vanishes with the child. The lock holder uses two pipes, one to announce the lock and one whose
 * closing ends it.
 */
#include "writer_test_support.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "private_scratch.h"

namespace writer_test {

ScratchDir::ScratchDir() {
  // As root, tests hand files to nobody, who must reach them.
  const std::string base = test_support::private_scratch().empty()
                               ? INIFILE_TEST_SCRATCH
                               : test_support::private_scratch();
  std::filesystem::create_directories(base);
  std::string pattern = base + "/writer-XXXXXX";
  // mkdtemp replaces the six X's in the string itself, so the buffer must be writable and path_
  // can be taken from it only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << strerror(errno);
  }
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // A test may leave a folder without write permission behind it.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<std::string> list_dir(const std::string& path) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string describe_folder(const std::string& path) {
  std::string text;
  struct stat folder {};
  if (lstat(path.c_str(), &folder) == 0) {
    // A name made and taken away again still moves the folder's times.
    text = ".: modified " + std::to_string(folder.st_mtim.tv_sec) + "." +
           std::to_string(folder.st_mtim.tv_nsec) + "\n";
  }
  for (const std::string& name : list_dir(path)) {
    const std::string entry = path + "/" + name;
    struct stat info {};
    // lstat looks at a link itself, so a dangling link is still described. An entry that vanished
    // since the listing is noted instead of stopping the snapshot.
    if (lstat(entry.c_str(), &info) != 0) {
      text += name + ": gone\n";
      continue;
    }
    text += name + ": mode " + std::to_string(info.st_mode) + " inode " +
            std::to_string(info.st_ino) + " size " + std::to_string(info.st_size) + " changed " +
            std::to_string(info.st_ctim.tv_sec) + "." + std::to_string(info.st_ctim.tv_nsec);
    if (S_ISLNK(info.st_mode)) {
      char target[4096];
      const ssize_t size = readlink(entry.c_str(), target, sizeof target);
      text += " -> " + std::string(target, size > 0 ? static_cast<size_t>(size) : 0);
    } else if (S_ISREG(info.st_mode)) {
      text += " bytes " + read_file(entry);
    }
    text += "\n";
  }
  return text;
}

namespace {

std::string describe_status(int status) {
  if (WIFSIGNALED(status)) return "child killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    return "child exited with " + std::to_string(WEXITSTATUS(status));
  }
  return "";
}

std::string run_forked(const std::function<std::string()>& body, bool isolate) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) return std::string("pipe: ") + strerror(errno);
  const pid_t child = fork();
  if (child < 0) return std::string("fork: ") + strerror(errno);
  if (child == 0) {
    close(pipe_ends[0]);
    std::string text;
    // A new namespace starts as a copy whose mounts may still be shared with the host, so
    // propagation is made private from the root down before the body can mount anything.
    if (isolate && (unshare(CLONE_NEWNS) != 0 ||
                    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)) {
      text = std::string(kCannotIsolate) + strerror(errno);
    } else {
      text = body();
    }
    const char* at = text.data();
    size_t left = text.size();
    while (left > 0) {
      const ssize_t done = write(pipe_ends[1], at, left);
      if (done <= 0) break;
      at += done;
      left -= static_cast<size_t>(done);
    }
    // _exit skips the atexit handlers and stdio buffers copied from the parent, which would
    // otherwise run or be printed twice.
    _exit(0);
  }
  // While the parent kept a write end open, its own read would never see end of file. Draining
  // comes before waitpid because a child with more text than the pipe holds blocks in write until
  // someone reads.
  close(pipe_ends[1]);
  std::string text;
  char chunk[4096];
  for (;;) {
    const ssize_t got = read(pipe_ends[0], chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(chunk, static_cast<size_t>(got));
  }
  close(pipe_ends[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const std::string ending = describe_status(status);
  return ending.empty() ? text : text + ending;
}

}  // namespace

std::string run_in_child(const std::function<std::string()>& body) {
  return run_forked(body, false);
}

std::string run_isolated(const std::function<std::string()>& body) {
  if (geteuid() != 0) return std::string(kCannotIsolate) + "not running as root";
  return run_forked(body, true);
}

std::string mount_tmpfs(const std::string& dir, const std::string& options) {
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  if (mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    return "mount tmpfs at " + dir + ": " + strerror(errno);
  }
  return "";
}

// Fills the file system with `filler` and then frees `room` bytes of it.
std::string fill_leaving(const std::string& filler, size_t room) {
  const int fd = open(filler.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return "cannot create the filler";
  const std::string block(4096, 'f');
  off_t size = 0;
  // Writes go on until one fails or writes nothing, and short writes count by their real size.
  // After 1,048,576 bytes with room 8192, the file is cut to 1,040,384; a room larger than the
  // file cuts it to 0.
  for (ssize_t done; (done = write(fd, block.data(), block.size())) > 0;) size += done;
  const bool ok =
      ftruncate(fd, size > static_cast<off_t>(room) ? size - static_cast<off_t>(room) : 0) == 0;
  close(fd);
  return ok ? "" : "cannot shrink the filler";
}

bool read_byte(int fd) {
  char byte;
  ssize_t got;
  while ((got = read(fd, &byte, 1)) < 0 && errno == EINTR) {
  }
  return got == 1;
}

SharedLockHolder::SharedLockHolder(const std::string& path) {
  int held[2];
  if (pipe2(held, O_CLOEXEC) != 0 || pipe2(release_, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    return;
  }
  child_ = fork();
  if (child_ == 0) {
    close(held[0]);
    // The child must drop its own copy of the write end, or its wait for end of file on
    // release_[0] would never finish.
    close(release_[1]);
    // Any descriptor carries a flock; the owner of a file it may not read
    // takes one through writing.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0 || flock(fd, LOCK_SH) != 0) _exit(1);
    if (write(held[1], "h", 1) != 1) _exit(1);
    read_byte(release_[0]);
    _exit(close(fd) == 0 ? 0 : 1);
  }
  // With this copy closed, a child that exits before sending its byte gives end of file, so held_
  // becomes false instead of the constructor hanging.
  close(held[1]);
  close(release_[0]);
  release_[0] = -1;
  held_ = child_ > 0 && read_byte(held[0]);
  close(held[0]);
}

bool SharedLockHolder::release() {
  if (child_ <= 0) return false;
  if (release_[1] >= 0) close(release_[1]);
  release_[1] = -1;
  int status = 0;
  while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
  // Forgetting the pid makes a later call, such as the destructor's after an explicit release,
  // return false without waiting again.
  child_ = -1;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool running_in_ci() {
  const char* ci = getenv("CI");
  return ci != nullptr && strcmp(ci, "true") == 0;
}

}  // namespace writer_test
