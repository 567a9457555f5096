// Line numbers for the reader's entries. The reader reports where its stream
// stands after each entry but keeps no count of lines, so the counter reads
// the same file a second time through pread, forward only and through one
// fixed buffer, up to each offset it is asked about. pread leaves the
// reader's own position alone.
#pragma once

#include <stddef.h>
#include <sys/types.h>

namespace inifile_tool {

class LineCounter {
 public:
  // Told the number of each physical line longer than the reader's limit,
  // as the count passes it.
  using LongLineHandler = void (*)(void* context, long line);

  explicit LineCounter(int fd, LongLineHandler on_long_line = nullptr, void* context = nullptr);
  LineCounter(const LineCounter&) = delete;
  LineCounter& operator=(const LineCounter&) = delete;

  // False for input that cannot be read twice, such as a pipe.
  bool numbered() const { return numbered_; }

  // The number of the line that ends at `offset`, just after its newline or
  // at the end of the file; offsets must not go back. 0 when not numbered().
  long line_ending_at(off_t offset);

  // Counts to the end of the file, so that a long last line is reported.
  void finish();

 private:
  bool advance_to(off_t offset);
  void end_line();

  static constexpr size_t kBufferSize = 64 * 1024;

  int fd_;
  LongLineHandler on_long_line_;
  void* context_;
  bool numbered_;
  off_t position_ = 0;      // bytes counted so far
  off_t buffer_start_ = 0;  // file offset of buffer_[0]
  size_t buffer_used_ = 0;
  long newlines_ = 0;
  off_t line_length_ = 0;  // bytes of the line being counted, before its newline
  bool at_end_ = false;
  char buffer_[kBufferSize];
};

}  // namespace inifile_tool
