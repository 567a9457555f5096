#include "line_counter.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <limits>

#include "inifile/inifile.h"

namespace inifile_tool {

namespace {
// The most of a physical line the reader keeps; a longer line is cut.
constexpr off_t kReaderLineLimit = INI_LINE_SIZE - 1;
}  // namespace

LineCounter::LineCounter(int fd, LongLineHandler on_long_line, void* context)
    : fd_(fd),
      on_long_line_(on_long_line),
      context_(context),
      numbered_(lseek(fd, 0, SEEK_CUR) >= 0) {}

void LineCounter::end_line() {
  ++newlines_;
  if (line_length_ > kReaderLineLimit && on_long_line_ != nullptr)
    on_long_line_(context_, newlines_);
  line_length_ = 0;
}

bool LineCounter::advance_to(off_t offset) {
  while (position_ < offset && !at_end_) {
    if (position_ >= buffer_start_ + static_cast<off_t>(buffer_used_)) {
      ssize_t got;
      do {
        got = pread(fd_, buffer_, sizeof buffer_, position_);
      } while (got < 0 && errno == EINTR);
      if (got < 0) return false;
      buffer_start_ = position_;
      buffer_used_ = static_cast<size_t>(got);
      if (got == 0) {
        at_end_ = true;
        break;
      }
    }
    const off_t buffer_end = buffer_start_ + static_cast<off_t>(buffer_used_);
    const char* const start = buffer_ + (position_ - buffer_start_);
    const char* const stop =
        buffer_ + ((offset < buffer_end ? offset : buffer_end) - buffer_start_);
    for (const char* from = start; from < stop;) {
      const char* newline =
          static_cast<const char*>(memchr(from, '\n', static_cast<size_t>(stop - from)));
      if (newline == nullptr) {
        line_length_ += stop - from;
        break;
      }
      line_length_ += newline - from;
      end_line();
      from = newline + 1;
    }
    position_ += stop - start;
  }
  // A last line without a newline ends with the file.
  if (at_end_ && line_length_ > 0) end_line();
  return true;
}

long LineCounter::line_ending_at(off_t offset) {
  if (!numbered_) return 0;
  if (!advance_to(offset)) {
    numbered_ = false;
    return 0;
  }
  // An offset inside a line that has not ended yet (at the end of a file
  // whose last line has no newline, before the count has seen the end).
  return line_length_ > 0 ? newlines_ + 1 : newlines_;
}

void LineCounter::finish() {
  if (numbered_ && !advance_to(std::numeric_limits<off_t>::max())) {
    numbered_ = false;
  }
}

}  // namespace inifile_tool
