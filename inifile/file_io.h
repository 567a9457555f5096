// The writer's lowest layer: a descriptor owner, whole reads and writes that
// go on after a short count or EINTR, and buffered output to a descriptor.
// Everything above (the line source, the line rules, the replacement of a
// file) reaches descriptors through here.
//
// The library keeps a descriptor owner of its own rather than the one the
// installer's platform layer has: it stands alone, depends on the C library
// only, and is installed and linked without anything else of this project.
#pragma once

#include <stddef.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

namespace inifile_detail {

// A descriptor owner, neither copied nor moved. close() reports its result, since a failed
// close of a written file can mean lost data.
class [[gnu::visibility("hidden")]] Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  [[nodiscard]] bool close() {
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
};

[[nodiscard]] [[gnu::visibility("hidden")]] bool write_all(int fd, const char* bytes, size_t size);

// Fails, rather than guesses, when the file ends before `size` bytes.
[[nodiscard]] [[gnu::visibility("hidden")]] bool read_exactly_at(int fd, char* into, size_t size,
                                                                 off_t offset);

// Buffered output to a descriptor, or to the buffer alone. The first failure
// sticks, so callers can write freely and ask once at the end.
class [[gnu::visibility("hidden")]] ByteSink {
 public:
  // Instead of a descriptor: keep the bytes in the buffer, failing once they
  // do not fit; or drop them, for a walk that only looks.
  static constexpr int kMemoryOnly = -2;
  static constexpr int kDiscard = -3;
  // Runs at least this long go to the descriptor straight from where they
  // lie, without a copy into the buffer.
  static constexpr size_t kDirectRun = 32 * 1024;

  ByteSink(int fd, char* buffer, size_t capacity) : fd_(fd), buffer_(buffer), capacity_(capacity) {}

  // Inline: it runs for every line the writer writes.
  void put(const char* bytes, size_t size) {
    if (failed_) return;
    if (size > capacity_ - used_) {
      put_past_buffer(bytes, size);
      return;
    }
    memcpy(buffer_ + used_, bytes, size);
    used_ += size;
  }
  void put(const char* text) { put(text, strlen(text)); }
  void put(char byte) { put(&byte, 1); }
  // Bytes carried over unchanged, often a whole read buffer of them.
  void put_run(const char* bytes, size_t size) {
    if (size >= kDirectRun && fd_ >= 0) {
      if (flush()) failed_ = !write_all(fd_, bytes, size);
      return;
    }
    put(bytes, size);
  }

  // What a memory sink holds, and a fresh start for it.
  const char* bytes() const { return buffer_; }
  size_t size() const { return used_; }
  void clear() {
    used_ = 0;
    failed_ = false;
  }

  [[nodiscard]] bool flush();
  void fail() { failed_ = true; }
  bool failed() const { return failed_; }

 private:
  void put_past_buffer(const char* bytes, size_t size);

  int fd_;
  char* buffer_;
  size_t capacity_;
  size_t used_ = 0;
  bool failed_ = false;
};

}  // namespace inifile_detail
