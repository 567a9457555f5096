#include "file_io.h"

#include <errno.h>
#include <string.h>

namespace inifile_detail {

bool write_all(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t done = ::write(fd, bytes, size);
    if (done < 0 && errno == EINTR) continue;
    if (done == 0) errno = EIO;  // no progress, and nothing to tell why
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

bool read_exactly_at(int fd, char* into, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t done = ::pread(fd, into, size, offset);
    if (done < 0 && errno == EINTR) continue;
    // A file that shrinks under our lock was changed by someone who does not
    // take it; better to fail than to write a guess.
    if (done == 0) errno = EIO;
    if (done <= 0) return false;
    into += done;
    size -= static_cast<size_t>(done);
    offset += done;
  }
  return true;
}

void ByteSink::put_past_buffer(const char* bytes, size_t size) {
  if (fd_ == kMemoryOnly) {
    failed_ = true;
    return;
  }
  if (!flush()) return;
  if (size >= capacity_) {
    if (fd_ >= 0) failed_ = !write_all(fd_, bytes, size);
    return;
  }
  memcpy(buffer_, bytes, size);
  used_ = size;
}

bool ByteSink::flush() {
  if (fd_ == kMemoryOnly) return !failed_;
  if (!failed_ && used_ > 0 && fd_ >= 0) failed_ = !write_all(fd_, buffer_, used_);
  used_ = 0;
  return !failed_;
}

}  // namespace inifile_detail
