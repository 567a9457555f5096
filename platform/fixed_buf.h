// A fixed-size character area that is only ever filled by bounded appends.
//
// Every path and attribute list the installer composes lives in one of these.
// An append that would not leave room for the terminating NUL is refused and
// leaves the content as it was, so a caller can never write past the end and
// never ends up with a silently shortened string.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace platform {

template <std::size_t N>
class FixedBuf {
  static_assert(N > 0, "a FixedBuf needs room for its terminating NUL");

 public:
  static constexpr std::size_t capacity = N;

  FixedBuf() { bytes_[0] = '\0'; }
  FixedBuf(const FixedBuf&) = delete;
  FixedBuf& operator=(const FixedBuf&) = delete;

  [[nodiscard]] bool append(std::string_view text) {
    if (text.size() >= N - length_) return false;
    if (text.empty()) return true;  // an empty view may carry no pointer at all
    std::memcpy(bytes_ + length_, text.data(), text.size());
    length_ += text.size();
    bytes_[length_] = '\0';
    return true;
  }

  // Appends one byte, which may be NUL: attribute lists hold several
  // NUL-terminated entries in one area.
  [[nodiscard]] bool append_byte(char byte) {
    if (length_ + 1 >= N) return false;
    bytes_[length_++] = byte;
    bytes_[length_] = '\0';
    return true;
  }

  // Appends `format` with each "%s" replaced by `argument`. The argument is
  // copied byte for byte: a '%' inside it is text, never a directive.
  [[nodiscard]] bool append_format(std::string_view format, std::string_view argument) {
    const std::size_t start = length_;
    for (std::size_t at = 0; at < format.size();) {
      const std::size_t mark = format.find("%s", at);
      const bool ok = append(format.substr(at, mark - at)) &&
                      (mark == std::string_view::npos || append(argument));
      if (!ok) {
        truncate(start);
        return false;
      }
      if (mark == std::string_view::npos) break;
      at = mark + 2;
    }
    return true;
  }

  [[nodiscard]] bool assign(std::string_view text) {
    clear();
    return append(text);
  }

  void clear() { truncate(0); }

  const char* c_str() const { return bytes_; }
  char* data() { return bytes_; }
  std::size_t size() const { return length_; }
  std::string_view view() const { return {bytes_, length_}; }

 private:
  void truncate(std::size_t length) {
    length_ = length;
    bytes_[length_] = '\0';
  }

  char bytes_[N];
  std::size_t length_ = 0;
};

// Every path the installer builds fits in one of these, terminating NUL included.
inline constexpr std::size_t kPathBufferSize = 4096;
using PathBuf = FixedBuf<kPathBufferSize>;

}  // namespace platform
