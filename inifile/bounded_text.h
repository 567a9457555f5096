// A fixed character area filled only by appends that refuse, rather than
// cut, what does not fit; it always holds a NUL-terminated string. The
// writer composes its header, its temporary file's name and its folder path
// in these.
#pragma once

#include <stddef.h>
#include <string.h>

namespace inifile_detail {

template <size_t N>
class [[gnu::visibility("hidden")]] BoundedText {
 public:
  BoundedText() { bytes_[0] = '\0'; }
  [[nodiscard]] bool append(const char* text, size_t size) {
    if (size >= N - size_) return false;
    memcpy(bytes_ + size_, text, size);
    size_ += size;
    bytes_[size_] = '\0';
    return true;
  }
  [[nodiscard]] bool append(const char* text) { return append(text, strlen(text)); }
  void clear() {
    size_ = 0;
    bytes_[0] = '\0';
  }
  const char* c_str() const { return bytes_; }
  size_t size() const { return size_; }

 private:
  char bytes_[N];
  size_t size_ = 0;
};

}  // namespace inifile_detail
