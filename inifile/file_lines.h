// The writer's line source (the reader has its own, line_source.h): the old
// file handed out line by line, whatever the length of a line. A newline
// ends a line, and so does the end of the file; a NUL ends a line's text.
// Lines that fit the read buffer are looked at in place; a longer one stays
// in the file and is looked at, and copied, by offset through a small
// window, so that no part of it is ever taken for a line of its own and
// memory stays fixed.
#pragma once

#include <stddef.h>
#include <string.h>
#include <sys/types.h>

#include "content_digest.h"
#include "file_io.h"

namespace inifile_detail {

// Lines are streamed through this buffer; a line that does not fit is still
// handled as one line, only more slowly (see LineText).
constexpr size_t kReadBufferSize = 128 * 1024;
// Window through which the bytes of a line longer than the read buffer are
// looked at and copied again.
constexpr size_t kWindowSize = 16 * 1024;

// The text of one line: its bytes before the first NUL and before its
// newline, either in the read buffer or, for a long line, in the file.
class [[gnu::visibility("hidden")]] LineText {
 public:
  LineText(int fd, char* window) : fd_(fd), window_(window) {}

  void set_resident(const char* bytes, size_t size) {
    resident_ = bytes;
    size_ = size;
  }
  void set_in_file(off_t offset, size_t size) {
    resident_ = nullptr;
    offset_ = offset;
    size_ = size;
    window_size_ = 0;
  }

  size_t size() const { return size_; }

  char at(size_t index) {
    if (resident_ != nullptr) return resident_[index];
    if (index < window_start_ || index >= window_start_ + window_size_) load_window(index);
    return failed_ ? '\0' : window_[index - window_start_];
  }

  // Puts bytes [from, to) of the text into `sink`.
  void copy(size_t from, size_t to, ByteSink & sink) {
    if (from >= to) return;
    if (resident_ != nullptr) {
      sink.put(resident_ + from, to - from);
      return;
    }
    copy_from_file(from, to, sink);
  }

  bool failed() const { return failed_; }

 private:
  void load_window(size_t index);
  void copy_from_file(size_t from, size_t to, ByteSink & sink);

  int fd_;
  char* window_;
  const char* resident_ = nullptr;
  off_t offset_ = 0;
  size_t size_ = 0;
  size_t window_start_ = 0;
  size_t window_size_ = 0;
  bool failed_ = false;
};

enum class NextLine { line, end, error };

// A run of whole lines that stand in the read buffer and are carried over
// byte for byte: none holds a NUL or ends in white space, and none is a
// header that the caller's test picks out. `size` counts their newlines.
struct Run {
  const char* bytes;
  size_t size;
};

// Tells whether a line (its bytes without the newline, which begin with
// '[') is a header that the walk must look at itself.
using HeaderTest = bool (*)(const void* context, const char* line, size_t size);

// Reads `fd` from its current offset through `buffer` (kReadBufferSize
// bytes); `window` (kWindowSize bytes) serves the long lines.
class [[gnu::visibility("hidden")]] FileLines {
 public:
  FileLines(int fd, char* buffer, char* window) : fd_(fd), buffer_(buffer), text_(fd, window) {}

  LineText& text() { return text_; }

  // Takes the longest run of plain lines from where the source stands,
  // possibly none; next() goes on after it. This is how the bulk of a file,
  // where no rule changes a line, is copied with large writes.
  Run take_plain_run(HeaderTest is_target, const void* context);

  // Goes back to the first byte of the file, for a second walk.
  [[nodiscard]] bool rewind();

  // The digest of every byte this walk has read, in order; after a walk to
  // the end, of the whole file as it was read.
  ContentDigestValue digest() const { return digest_.value(); }
  // False when an earlier walk to the end (see rewind) read other bytes than
  // this one: the file changed between the walks.
  bool walks_agree() const {
    return !walks_differ_ && (!walked_before_ || earlier_walk_ == digest_.value());
  }

  // Inline, with take_resident: they run for every line of the file.
  NextLine next() {
    for (;;) {
      const size_t left = filled_ - consumed_;
      const char* start = buffer_ + consumed_;
      const char* newline = static_cast<const char*>(memchr(start, '\n', left));
      if (newline != nullptr) {
        take_resident(start, static_cast<size_t>(newline - start));
        consumed_ += static_cast<size_t>(newline - start) + 1;
        return NextLine::line;
      }
      if (at_end_) {
        if (left == 0) return NextLine::end;
        take_resident(start, left);
        consumed_ = filled_;
        return NextLine::line;
      }
      if (consumed_ == 0 && filled_ == kReadBufferSize) return take_long_line();
      if (!refill()) return NextLine::error;
    }
  }

 private:
  void take_resident(const char* start, size_t size) {
    const char* nul = static_cast<const char*>(memchr(start, '\0', size));
    text_.set_resident(start, nul != nullptr ? static_cast<size_t>(nul - start) : size);
  }
  NextLine take_long_line();
  [[nodiscard]] bool refill();

  int fd_;
  char* buffer_;
  LineText text_;
  off_t buffer_offset_ = 0;  // file offset of buffer_[0]
  size_t consumed_ = 0;
  size_t filled_ = 0;
  bool at_end_ = false;
  ContentDigest digest_;
  ContentDigestValue earlier_walk_ = {0, 0};
  bool walked_before_ = false;
  bool walks_differ_ = false;
};

}  // namespace inifile_detail
