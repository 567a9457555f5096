#include "file_lines.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace inifile_detail {

void LineText::copy_from_file(size_t from, size_t to, ByteSink& sink) {
  for (size_t at_byte = from; at_byte < to && !failed_;) {
    const size_t piece = (to - at_byte < kWindowSize) ? to - at_byte : kWindowSize;
    if (!read_exactly_at(fd_, window_, piece, offset_ + static_cast<off_t>(at_byte))) {
      failed_ = true;
      break;
    }
    window_start_ = at_byte;
    window_size_ = piece;
    sink.put(window_, piece);
    at_byte += piece;
  }
}

void LineText::load_window(size_t index) {
  window_start_ = index - index % kWindowSize;
  const size_t left = size_ - window_start_;
  window_size_ = left < kWindowSize ? left : kWindowSize;
  if (!read_exactly_at(fd_, window_, window_size_, offset_ + static_cast<off_t>(window_start_))) {
    failed_ = true;
    window_size_ = 0;
  }
}

// The buffer is full and holds no newline: walk on through the file until
// the line ends, noting only where its text stops, and leave its bytes in
// the file to be looked at by offset.
NextLine FileLines::take_long_line() {
  const off_t line_offset = buffer_offset_;
  size_t scanned = 0;
  size_t text_size = 0;
  bool text_ended = false;
  for (;;) {
    const size_t left = filled_ - consumed_;
    const char* start = buffer_ + consumed_;
    const char* newline = static_cast<const char*>(memchr(start, '\n', left));
    const size_t part = newline != nullptr ? static_cast<size_t>(newline - start) : left;
    if (!text_ended) {
      const char* nul = static_cast<const char*>(memchr(start, '\0', part));
      text_ended = nul != nullptr;
      text_size = scanned + (text_ended ? static_cast<size_t>(nul - start) : part);
    }
    scanned += part;
    if (newline != nullptr) {
      consumed_ += part + 1;
      break;
    }
    consumed_ = filled_;
    if (at_end_) break;
    if (!refill()) return NextLine::error;
    if (at_end_ && filled_ == consumed_) break;
  }
  text_.set_in_file(line_offset, text_size);
  return NextLine::line;
}

// Moves what is left to the front and reads once more.
bool FileLines::refill() {
  const size_t left = filled_ - consumed_;
  memmove(buffer_, buffer_ + consumed_, left);
  buffer_offset_ += static_cast<off_t>(consumed_);
  consumed_ = 0;
  filled_ = left;
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_ + filled_, kReadBufferSize - filled_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) at_end_ = true;
    filled_ += static_cast<size_t>(got);
    return true;
  }
}

}  // namespace inifile_detail
