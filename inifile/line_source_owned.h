// Lines out of a read buffer the handle owns, for handles of ini_open_path.
// The file is read with read(2) into the buffer, and each line is scanned
// where it lies and handed out in place: the handle's `line` points at it, so
// no byte is copied on its way to the parser. A line that runs past the bytes
// read so far is moved to the buffer's start before the next read, so every
// line lies whole in the buffer while it is the current one. Included by
// reader.cpp alone, next to the stream sources of line_source.h.
#pragma once

#include <errno.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

#include "line_scan.h"
#include "line_source.h"

#pragma GCC visibility push(hidden)

namespace inifile_detail {

// The read buffer's size. Large enough that a scan reads the file in large
// pieces and few lines need to be moved; small enough to stay in a
// processor's cache. The tests build the library with a small one, so that
// lines cross the buffer's end at every offset.
#ifdef INIFILE_READ_BUFFER_SIZE
constexpr size_t kReadBufferSize = INIFILE_READ_BUFFER_SIZE;
#else
constexpr size_t kReadBufferSize = 64 * 1024;
#endif
static_assert(kReadBufferSize > INI_LINE_SIZE, "a whole line and its newline must fit");

// After the bytes read stands a newline of ours, so that a scan always meets
// one, and then the rest of a block, which a scan may load but never uses.
constexpr size_t kReadBufferTail = 2 * kBlockSize;
constexpr size_t kReadBufferAllocation = kReadBufferSize + kReadBufferTail;
constexpr size_t kNoNewline = static_cast<size_t>(-1);

class OwnedSource {
 public:
  // `data` holds kReadBufferAllocation bytes and lives as long as this.
  OwnedSource() = default;
  // Only the first line's worth of `data` (what `line` shows before the
  // first read) and the tail are cleared: clearing all of it would cost a
  // small file's open more than reading the file.
  void attach(int descriptor, char* data) {
    descriptor_ = descriptor;
    data_ = data;
    memset(data_, 0, INI_LINE_SIZE);
    memset(data_ + kReadBufferSize, 0, kReadBufferTail);
  }

  int descriptor() const { return descriptor_; }
  char* buffer() const { return data_; }

  // Back to the file's first byte; the bytes held are dropped.
  void restart() {
    (void)lseek(descriptor_, 0, SEEK_SET);
    base_ = begin_ = end_ = 0;
    at_end_ = false;
    error_ = 0;
    dropping_ = false;
  }

  // The file offset just after the bytes taken: after the current line,
  // or, when a cut line's tail runs past the bytes read so far, after what
  // of it was dropped.
  long offset() const { return static_cast<long>(base_ + begin_); }

  // The errno of the read that failed, or 0 when the end was plain.
  int error() const { return error_; }

  // Finds the next physical line, or its first INI_LINE_SIZE - 1 bytes, and
  // scans it in place: `line` gets its first byte. The rest of a longer line
  // is dropped through its newline at the next call, and `cut` says so.
  // False at the end of the file or on a read error.
  bool read_and_scan_line(char*& line, LineScan& scan, bool& cut) {
    cut = false;
    if (!drop_rest_of_line()) return false;
    for (;;) {
      if (begin_ == end_ && !fill()) return false;
      char* const at = data_ + begin_;
      const size_t available = end_ - begin_;
      LineScanner scanner(at, scan);
      bool stopped = false;
      // Our newline after the bytes held is met first when the line's own
      // is not among them; neither is met in a line longer than it may be.
      size_t newline = kNoNewline;
      for (size_t offset = 0; offset < INI_LINE_SIZE; offset += kBlockSize) {
        const BlockBits bits = examine_block(at + offset);
        if (!stopped) stopped = scanner.take(at + offset, bits);
        if (bits.newlines != 0) {
          newline = offset + static_cast<size_t>(first_bit(bits.newlines));
          break;
        }
      }
      if (newline < available) {  // a newline of the file's
        begin_ += newline + 1;
        line = at;
        return true;
      }
      if (newline == kNoNewline) {  // longer than a line may be
        at[kReadLimit] = '\0';
        scan_line(at, scan);
        begin_ += INI_LINE_SIZE;
        dropping_ = true;
        drop_held_rest_of_line();
        cut = true;
        line = at;
        return true;
      }
      if (at_end_) {  // the last line, without a newline: ours ends it
        begin_ = end_;
        line = at;
        return true;
      }
      if (!fill()) {
        if (error_ != 0) return false;
        continue;  // the end: the bytes held are the last line
      }
    }
  }

  // Passes over, unscanned, every line that cannot be the wanted header, up
  // to the first that may be, or the end. A line is passed over whole, its
  // tail beyond the read limit too, as reading it would drop that. Headers
  // are rare among the lines, and '[' is rare elsewhere, so the search is
  // for '[', and each find is kept only when it starts a line.
  void skip_to_possible_header(const WantedHeader& wanted) {
    // A name longer than a line can hold is never found; the line is read
    // and parsed all the same.
    const size_t needed = wanted.length + 2 < size_t{kReadLimit} ? wanted.length + 2 : kReadLimit;
    if (!drop_rest_of_line()) return;
    bool after_newline = true;  // begin_ stands at a line's start
    for (;;) {
      if (begin_ == end_ && !fill()) return;
      char* const begin = data_ + begin_;
      char* const end = data_ + end_;
      bool refilled = false;
      for (char* from = begin; !refilled;) {
        char* const bracket =
            static_cast<char*>(memchr(from, '[', static_cast<size_t>(end - from)));
        if (bracket == nullptr) break;
        const bool starts_line = bracket == begin ? after_newline : bracket[-1] == '\n';
        if (starts_line) {
          begin_ = static_cast<size_t>(bracket - data_);
          if (static_cast<size_t>(end - bracket) < needed && !at_end_) {
            (void)fill();  // the line's start is kept; look at it again
            after_newline = true;
            refilled = true;
            continue;
          }
          if (may_be_header(bracket, end, wanted)) return;
        }
        from = bracket + 1;
      }
      if (refilled) continue;
      after_newline = end[-1] == '\n';
      begin_ = end_;
    }
  }

 private:
  // Drops as much of a line's rest as the buffer holds, without reading, so
  // that the current line stays where it is.
  void drop_held_rest_of_line() {
    const char* const from = data_ + begin_;
    if (const void* newline = memchr(from, '\n', end_ - begin_)) {
      begin_ += static_cast<size_t>(static_cast<const char*>(newline) - from) + 1;
      dropping_ = false;
    } else {
      begin_ = end_;
    }
  }

  // Drops what is left of a line whose start was taken; false when the end
  // of the file or a read error came first.
  bool drop_rest_of_line() {
    while (dropping_) {
      if (begin_ == end_ && !fill()) return false;
      drop_held_rest_of_line();
    }
    return true;
  }

  // Moves the bytes not yet taken to the buffer's start and reads after
  // them. False when nothing more came: at the end (error() 0) or on a read
  // error. The newline of ours follows the bytes held either way.
  bool fill() {
    if (at_end_) return false;
    const size_t held = end_ - begin_;
    if (begin_ != 0) memmove(data_, data_ + begin_, held);
    base_ += begin_;
    begin_ = 0;
    end_ = held;
    ssize_t got;
    do {
      got = read(descriptor_, data_ + end_, kReadBufferSize - end_);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
      at_end_ = true;
      error_ = got < 0 ? errno : 0;
      data_[end_] = '\n';
      return false;
    }
    end_ += static_cast<size_t>(got);
    data_[end_] = '\n';
    return true;
  }

  int descriptor_ = -1;
  char* data_ = nullptr;
  size_t base_ = 0;  // the file offset of data_[0]
  size_t begin_ = 0;
  size_t end_ = 0;
  bool at_end_ = false;
  bool dropping_ = false;
  int error_ = 0;
};

}  // namespace inifile_detail

#pragma GCC visibility pop
