// The key writer: one call sets or deletes one key, or removes one section,
// by streaming the file through a private temporary file in the same folder
// and renaming that over it. Only a regular file standing at the path itself
// is read: root runs it in folders that other accounts control, where a link
// or a FIFO is theirs to plant. The lock on the file is taken before the
// first byte is read and held until the rename, so concurrent calls take
// turns instead of overwriting each other's work; a lock that is not given up
// in time ends the call rather than stalling it.
#include "inifile/inifile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "write_rules.h"

namespace {

using inifile_detail::holds_line_break;
using inifile_detail::key_name_writable;
using inifile_detail::leaves_run_open;
using inifile_detail::quote_for;
using inifile_detail::quote_text;
using inifile_detail::section_name_writable;
using inifile_detail::ValueQuote;

// Lines are streamed through this buffer; a line that does not fit is still
// handled as one line, only more slowly (see LineText).
constexpr size_t kReadBufferSize = 128 * 1024;
// Output is gathered into writes of this size.
constexpr size_t kWriteBufferSize = 128 * 1024;
// Window through which the bytes of a line longer than the read buffer are
// looked at and copied again.
constexpr size_t kWindowSize = 16 * 1024;
// Random temporary names drawn before giving up: a clash means someone plants
// files in the folder, and retrying for ever would hand them the call.
constexpr int kNameAttempts = 16;
// Each retry means another call replaced the file under us and finished, so a
// healthy system never comes near this bound.
constexpr int kReopenAttempts = 1000;
// The temporary name carries this much of the target's name, which keeps it
// under NAME_MAX while still telling a human whose leftover it is.
constexpr size_t kNameStemSize = 160;
constexpr size_t kTempNameSize = 1 + kNameStemSize + 1 + 16 + 4 + 1;  // "." stem "." hex ".tmp"

constexpr size_t kMaxSectionName = INI_HEADER_SIZE - 3;  // "[" name "]" NUL

constexpr long long kNanosecondsPerSecond = 1000 * 1000 * 1000;
// The lock is polled, first after a millisecond, then at doubling pauses up
// to this one: short enough that a lock given up is taken soon after, long
// enough that a wait of INI_LOCK_WAIT_SECONDS costs a few thousand tries.
constexpr long long kFirstLockPause = 1000 * 1000;
constexpr long long kLongestLockPause = 16 * 1000 * 1000;
static_assert(INI_LOCK_WAIT_SECONDS > 0, "a call must try the lock at least for a moment");

bool is_space(unsigned char byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

unsigned char ascii_upper(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

bool same_letter(char a, char b) {
  return ascii_upper(static_cast<unsigned char>(a)) == ascii_upper(static_cast<unsigned char>(b));
}

// A fixed character area filled only by appends that refuse, rather than
// cut, what does not fit; it always holds a NUL-terminated string.
template <size_t N>
class BoundedText {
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

// A descriptor owner. close() reports its result, since a failed close of a
// written file can mean lost data.
class Fd {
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

// One heap block for every buffer of a call, so memory stays fixed whatever
// the file's size.
class Buffers {
 public:
  Buffers() : block_(static_cast<char*>(malloc(kReadBufferSize + kWriteBufferSize + kWindowSize))) {}
  Buffers(const Buffers&) = delete;
  Buffers& operator=(const Buffers&) = delete;
  ~Buffers() { free(block_); }
  bool valid() const { return block_ != nullptr; }
  char* read() { return block_; }
  char* write() { return block_ + kReadBufferSize; }
  char* window() { return block_ + kReadBufferSize + kWriteBufferSize; }

 private:
  char* block_;
};

[[nodiscard]] bool write_all(int fd, const char* bytes, size_t size) {
  while (size > 0) {
    const ssize_t done = ::write(fd, bytes, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    bytes += done;
    size -= static_cast<size_t>(done);
  }
  return true;
}

[[nodiscard]] bool read_exactly_at(int fd, char* into, size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t done = ::pread(fd, into, size, offset);
    if (done < 0 && errno == EINTR) continue;
    // A file that shrinks under our lock was changed by someone who does not
    // take it; better to fail than to write a guess.
    if (done <= 0) return false;
    into += done;
    size -= static_cast<size_t>(done);
    offset += done;
  }
  return true;
}

// Buffered output to a descriptor. The first failure sticks, so callers can
// write freely and ask once at the end.
class ByteSink {
 public:
  ByteSink(int fd, char* buffer, size_t capacity) : fd_(fd), buffer_(buffer), capacity_(capacity) {}

  void put(const char* bytes, size_t size) {
    if (failed_) return;
    if (size > capacity_ - used_) {
      if (!flush()) return;
      if (size >= capacity_) {
        failed_ = !write_all(fd_, bytes, size);
        return;
      }
    }
    memcpy(buffer_ + used_, bytes, size);
    used_ += size;
  }
  void put(const char* text) { put(text, strlen(text)); }
  void put(char byte) { put(&byte, 1); }

  [[nodiscard]] bool flush() {
    if (!failed_ && used_ > 0) failed_ = !write_all(fd_, buffer_, used_);
    used_ = 0;
    return !failed_;
  }
  void fail() { failed_ = true; }
  bool failed() const { return failed_; }

 private:
  int fd_;
  char* buffer_;
  size_t capacity_;
  size_t used_ = 0;
  bool failed_ = false;
};

// The text of one line: its bytes before the first NUL and before its
// newline. A line that fits the read buffer is read in place; a longer one is
// read again from the file, by offset, through a small window, so that it
// stays one line whatever its length.
class LineText {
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

  void copy(size_t from, size_t to, ByteSink& sink) {
    if (from >= to) return;
    if (resident_ != nullptr) {
      sink.put(resident_ + from, to - from);
      return;
    }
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

  bool failed() const { return failed_; }

 private:
  void load_window(size_t index) {
    window_start_ = index - index % kWindowSize;
    const size_t left = size_ - window_start_;
    window_size_ = left < kWindowSize ? left : kWindowSize;
    if (!read_exactly_at(fd_, window_, window_size_, offset_ + static_cast<off_t>(window_start_))) {
      failed_ = true;
      window_size_ = 0;
    }
  }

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

// Hands out the file line by line. A newline ends a line; so does the end of
// the file. Lines are never split, whatever their length.
class LineSource {
 public:
  LineSource(int fd, char* buffer, char* window) : fd_(fd), buffer_(buffer), text_(fd, window) {}

  LineText& text() { return text_; }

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

  // The buffer is full and holds no newline: walk on through the file until
  // the line ends, noting only where its text stops, and leave its bytes in
  // the file to be looked at by offset.
  NextLine take_long_line() {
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
  [[nodiscard]] bool refill() {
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

  int fd_;
  char* buffer_;
  LineText text_;
  off_t buffer_offset_ = 0;  // file offset of buffer_[0]
  size_t consumed_ = 0;
  size_t filled_ = 0;
  bool at_end_ = false;
};

enum class Mode { set_key, delete_key, remove_section };

struct Request {
  const char* section_name;
  const char* key_name;  // null when no key line can match
  const char* new_value;
  const char* quote;  // written on both sides of new_value; "" for none
  bool value_leaves_run_open;
  Mode mode;
  BoundedText<INI_HEADER_SIZE> header;  // "[" section_name "]"
};

// The header may be written in every mode, so its name is checked in every
// mode; the key and the value only where they are written. A delete only
// compares its key with the lines it meets, and refusing an odd one there
// would only keep a caller from cleaning up a line someone else wrote.
[[nodiscard]] bool make_request(const char* section_name, const char* key_name, const char* new_value,
                                Request& request) {
  if (strlen(section_name) > kMaxSectionName || !section_name_writable(section_name)) return false;
  request.quote = "";
  request.value_leaves_run_open = false;
  if (key_name != nullptr && new_value != nullptr) {
    const ValueQuote quote = quote_for(new_value);
    if (!key_name_writable(key_name) || holds_line_break(new_value) || quote == ValueQuote::impossible) return false;
    request.quote = quote_text(quote);
    request.value_leaves_run_open = quote == ValueQuote::none && leaves_run_open(new_value);
  }
  request.section_name = section_name;
  request.key_name = key_name;
  request.new_value = new_value;
  if (key_name == nullptr) {
    // A value without a key names nothing to set; it is taken as a delete of
    // a key that no line can match, so the file is only tidied.
    request.mode = new_value == nullptr ? Mode::remove_section : Mode::delete_key;
  } else {
    request.mode = new_value != nullptr ? Mode::set_key : Mode::delete_key;
  }
  return request.header.append("[") && request.header.append(section_name) && request.header.append("]");
}

enum class Position { outside, searching, inside, removing };

// The line rules: each line of the old file is carried over tidied, changed
// or dropped, by the position the walk stands in.
class Rewrite {
 public:
  Rewrite(const Request& request, ByteSink& sink) : request_(request), sink_(sink) {}

  void take(LineText& line) {
    const size_t end = trimmed_size(line);
    if (position_ == Position::searching && is_key_line(line, end)) {
      take_key_line(line, end);
      return;
    }
    const bool header = end > 0 && line.at(0) == '[' && line.at(end - 1) == ']';
    switch (position_) {
      case Position::outside:
        if (header && is_target_header(line, end)) {
          enter_target(line, end);
        } else {
          put_line(line, end);
        }
        break;
      case Position::searching:
        if (header) {
          if (request_.mode == Mode::set_key) put_key_line();
          sink_.put('\n');
          put_line(line, end);
          position_ = Position::outside;
          key_handled_ = true;
        } else if (end > 0) {
          put_line(line, end);
        }
        break;
      case Position::inside:
        if (header) {
          sink_.put('\n');
          put_line(line, end);
          position_ = Position::outside;
        } else if (end > 0) {
          put_line(line, end);
        }
        break;
      case Position::removing:
        if (header) {
          put_line(line, end);
          position_ = Position::outside;
        }
        break;
    }
  }

  void finish() {
    if (key_handled_ || request_.mode != Mode::set_key) return;
    if (position_ == Position::outside) {
      sink_.put("\n");
      sink_.put(request_.header.c_str(), request_.header.size());
      sink_.put('\n');
    }
    put_key_line();
  }

  // Set when the key line could not be replaced so that it reads back; the
  // rewrite is then dropped and the file left as it was.
  bool refused() const { return refused_; }

 private:
  static size_t trimmed_size(LineText& line) {
    size_t end = line.size();
    while (end > 0 && is_space(static_cast<unsigned char>(line.at(end - 1)))) --end;
    return end;
  }

  static size_t first_equals(LineText& line, size_t end) {
    for (size_t i = 0; i < end; ++i) {
      if (line.at(i) == '=') return i;
    }
    return end;
  }

  // Where the key part before `equals` ends, less its trailing white space.
  static size_t key_part_end(LineText& line, size_t equals) {
    while (equals > 0 && is_space(static_cast<unsigned char>(line.at(equals - 1)))) --equals;
    return equals;
  }

  bool is_key_line(LineText& line, size_t end) {
    const char* key = request_.key_name;
    if (end == 0 || key == nullptr || key[0] == '\0' || !same_letter(line.at(0), key[0])) return false;
    const size_t equals = first_equals(line, end);
    if (equals == end) return false;
    const size_t key_end = key_part_end(line, equals);
    if (key_end != strlen(key)) return false;
    for (size_t i = 1; i < key_end; ++i) {
      if (!same_letter(line.at(i), key[i])) return false;
    }
    return true;
  }

  bool is_target_header(LineText& line, size_t end) {
    if (end != request_.header.size()) return false;
    for (size_t i = 0; i < end; ++i) {
      if (!same_letter(line.at(i), request_.header.c_str()[i])) return false;
    }
    return true;
  }

  void enter_target(LineText& line, size_t end) {
    if (request_.mode == Mode::remove_section) {
      position_ = Position::removing;
      key_handled_ = true;
      return;
    }
    put_line(line, end);
    position_ = key_handled_ ? Position::inside : Position::searching;
  }

  void take_key_line(LineText& line, size_t end) {
    if (request_.mode == Mode::set_key) put_replacement(line, end);
    position_ = Position::inside;
    key_handled_ = true;
  }

  void put_line(LineText& line, size_t end) {
    line.copy(0, end, sink_);
    sink_.put('\n');
  }

  void put_quoted_value() {
    sink_.put(request_.quote);
    sink_.put(request_.new_value);
    sink_.put(request_.quote);
  }

  // The caller's key, the old spacing around '=', the new value and the old
  // line's comment. A value that leaves a quoted run open would take the
  // comment into itself, and dropping the comment would lose what someone
  // wrote there, so such a value is refused on this line only.
  void put_replacement(LineText& line, size_t end) {
    const size_t equals = first_equals(line, end);
    size_t value_start = equals + 1;
    while (value_start < end && is_space(static_cast<unsigned char>(line.at(value_start)))) ++value_start;
    const size_t comment = comment_start(line, value_start, end);
    if (comment < end && request_.value_leaves_run_open) {
      refused_ = true;
      return;
    }
    sink_.put(request_.key_name);
    line.copy(key_part_end(line, equals), equals + 1, sink_);
    line.copy(equals + 1, value_start, sink_);
    put_quoted_value();
    line.copy(comment, end, sink_);
    sink_.put('\n');
  }

  // The comment starts at the first ';' of the old value outside quotes,
  // taking along the white space before it; `end` when there is none.
  static size_t comment_start(LineText& line, size_t value_start, size_t end) {
    char quote = '\0';
    for (size_t i = value_start; i < end; ++i) {
      const char byte = line.at(i);
      if (quote != '\0') {
        if (byte == quote) quote = '\0';
      } else if (byte == '"' || byte == '\'') {
        quote = byte;
      } else if (byte == ';') {
        size_t start = i;
        while (start > value_start && is_space(static_cast<unsigned char>(line.at(start - 1)))) --start;
        return start;
      }
    }
    return end;
  }

  // A key line of its own, at the end of the target section or of the file,
  // quoted as a replacement is: the value must read back wherever it goes.
  void put_key_line() {
    sink_.put(request_.key_name);
    sink_.put(" = ");
    put_quoted_value();
    sink_.put('\n');
  }

  const Request& request_;
  ByteSink& sink_;
  Position position_ = Position::outside;
  bool key_handled_ = false;
  bool refused_ = false;
};

// Where `path` lives: its folder, opened once so that every later step names
// the same folder, and its last component.
struct PathParts {
  BoundedText<PATH_MAX> folder;
  const char* name;
};

[[nodiscard]] bool split_path(const char* path, PathParts& parts) {
  const size_t size = strlen(path);
  if (size == 0 || path[size - 1] == '/') return false;
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) {
    parts.name = path;
    return parts.folder.append(".");
  }
  parts.name = slash + 1;
  return parts.folder.append(path, slash == path ? 1 : static_cast<size_t>(slash - path));
}

enum class Outcome {
  done,
  failed,
  path_moved,      // the name now stands for another file: look again
  lock_timed_out,  // EWOULDBLOCK
  is_link,         // ELOOP
  is_folder,       // EISDIR
  not_a_file,      // EINVAL: a FIFO, a device or a socket
  refused,         // EINVAL: an argument that would not read back as given
};

// When a call stops waiting for locks. One deadline serves the whole call,
// so a file replaced again and again while we wait cannot stretch the wait.
class Deadline {
 public:
  Deadline() {
    clock_gettime(CLOCK_MONOTONIC, &at_);
    at_.tv_sec += INI_LOCK_WAIT_SECONDS;
  }
  long long nanoseconds_left() const {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (static_cast<long long>(at_.tv_sec) - now.tv_sec) * kNanosecondsPerSecond + (at_.tv_nsec - now.tv_nsec);
  }

 private:
  struct timespec at_;
};

void pause_for(long long nanoseconds) {
  struct timespec pause = {static_cast<time_t>(nanoseconds / kNanosecondsPerSecond),
                           static_cast<long>(nanoseconds % kNanosecondsPerSecond)};
  // An interrupted pause only means the next poll comes early; the deadline
  // is read from the clock, not counted from pauses.
  nanosleep(&pause, nullptr);
}

// Takes the file's lock, polling until the deadline. A blocking flock would
// wait as long as anyone who can open the file for reading holds LOCK_SH on
// it, so any account could stall a root caller for ever. flock, unlike fcntl
// locks, is not dropped when some other descriptor of the file is closed,
// and the kernel releases it when the holder dies.
Outcome lock_file(int fd, const Deadline& deadline) {
  long long pause = kFirstLockPause;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return Outcome::done;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return Outcome::failed;
    const long long left = deadline.nanoseconds_left();
    if (left <= 0) return Outcome::lock_timed_out;
    pause_for(pause < left ? pause : left);
    pause = pause * 2 < kLongestLockPause ? pause * 2 : kLongestLockPause;
  }
}

// Only a regular file is opened for reading: a FIFO would block the call, a
// device may act on being opened, and a link leads to a file the folder's
// owner chose, which root must not read nor rewrite for them.
Outcome refuse_unless_regular(mode_t mode) {
  if (S_ISREG(mode)) return Outcome::done;
  if (S_ISLNK(mode)) return Outcome::is_link;
  if (S_ISDIR(mode)) return Outcome::is_folder;
  return Outcome::not_a_file;
}

// The opened descriptor must be the regular file that the look before the
// open saw; O_NONBLOCK, there only so that the open itself cannot block, is
// taken off again.
Outcome check_opened(int fd, struct stat& opened) {
  if (fstat(fd, &opened) != 0) return Outcome::failed;
  const Outcome kind = refuse_unless_regular(opened.st_mode);
  if (kind != Outcome::done) return kind;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Outcome::failed;
  return Outcome::done;
}

// After waiting for the lock, the name may already stand for a newer file
// put there by the call we waited for; that file is the one to change. A
// link put at the name meanwhile counts as another file, so that the next
// look refuses it.
Outcome check_still_named(int folder, const char* name, int fd, struct stat& locked) {
  struct stat named;
  if (fstat(fd, &locked) != 0) return Outcome::failed;
  if (fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? Outcome::path_moved : Outcome::failed;
  }
  if (named.st_dev != locked.st_dev || named.st_ino != locked.st_ino) return Outcome::path_moved;
  return Outcome::done;
}

[[nodiscard]] bool sync_folder(int folder) {
  // Some file systems cannot sync a directory at all; that is no failure.
  return fsync(folder) == 0 || errno == EINVAL || errno == ENOTSUP;
}

void put_hex(char* into, const unsigned char* bytes, size_t count) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < count; ++i) {
    into[2 * i] = digits[bytes[i] >> 4];
    into[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
}

void draw_random(unsigned char (&bytes)[8]) {
  if (getentropy(bytes, sizeof bytes) == 0) return;
  // Without the kernel's generator, still vary by process, time and call.
  static unsigned counter = 0;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const unsigned long long mix = (static_cast<unsigned long long>(getpid()) << 40) ^
                                 static_cast<unsigned long long>(now.tv_nsec) ^
                                 (static_cast<unsigned long long>(now.tv_sec) << 20) ^ ++counter;
  memcpy(bytes, &mix, sizeof bytes);
}

// The new content's file: created fresh beside the target under a random
// name, never through a link, readable by the owner alone until it takes the
// old file's bits. It is removed unless commit() renamed it over the target.
class TempFile {
 public:
  explicit TempFile(int folder) : folder_(folder) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (named_) unlinkat(folder_, name_.c_str(), 0);
  }

  [[nodiscard]] bool create(const char* target_name) {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      if (!make_name(target_name)) return false;
      const int fd = openat(folder_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        fd_.reset(fd);
        named_ = true;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }

  int fd() const { return fd_.get(); }

  [[nodiscard]] bool take_owner_and_mode(const struct stat& old) {
    struct stat now;
    if (fstat(fd_.get(), &now) != 0) return false;
    bool owner_kept = true;
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
      if (fchown(fd_.get(), old.st_uid, old.st_gid) != 0) {
        if (errno != EPERM && errno != EINVAL) return false;
        // Not ours to give away; the group can still be kept when we are in it.
        owner_kept = false;
        if (fchown(fd_.get(), static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM && errno != EINVAL) {
          return false;
        }
      }
    }
    mode_t mode = old.st_mode & 07777;
    if (!owner_kept) mode &= static_cast<mode_t>(~(S_ISUID | S_ISGID));
    return fchmod(fd_.get(), mode) == 0;
  }

  // Durable first, then visible: the rename must never expose a file whose
  // bytes are still only in memory.
  [[nodiscard]] bool commit(const char* target_name) {
    if (fsync(fd_.get()) != 0 || !fd_.close()) return false;
    if (renameat(folder_, name_.c_str(), folder_, target_name) != 0) return false;
    named_ = false;
    return true;
  }

 private:
  [[nodiscard]] bool make_name(const char* target_name) {
    size_t stem = strlen(target_name);
    if (stem > kNameStemSize) stem = kNameStemSize;
    unsigned char random[8];
    draw_random(random);
    char hex[2 * sizeof random];
    put_hex(hex, random, sizeof random);
    name_.clear();
    return name_.append(".") && name_.append(target_name, stem) && name_.append(".") &&
           name_.append(hex, sizeof hex) && name_.append(".tmp");
  }

  int folder_;
  Fd fd_;
  BoundedText<kTempNameSize> name_;
  bool named_ = false;
};

[[nodiscard]] Outcome stream_rewrite(const Request& request, int input, int output, Buffers& buffers) {
  LineSource source(input, buffers.read(), buffers.window());
  ByteSink sink(output, buffers.write(), kWriteBufferSize);
  Rewrite rewrite(request, sink);
  for (;;) {
    const NextLine next = source.next();
    if (next == NextLine::error) return Outcome::failed;
    if (next == NextLine::end) break;
    rewrite.take(source.text());
    if (rewrite.refused()) return Outcome::refused;
    if (source.text().failed()) return Outcome::failed;
  }
  rewrite.finish();
  return sink.flush() ? Outcome::done : Outcome::failed;
}

Outcome rewrite_file(const Request& request, int folder, const char* name, int input, const Deadline& deadline) {
  struct stat old;
  const Outcome opened = check_opened(input, old);
  if (opened != Outcome::done) return opened;
  if (faccessat(folder, name, R_OK, AT_SYMLINK_NOFOLLOW) != 0) return Outcome::failed;
  const Outcome locked = lock_file(input, deadline);
  if (locked != Outcome::done) return locked;
  const Outcome named = check_still_named(folder, name, input, old);
  if (named != Outcome::done) return named;

  Buffers buffers;
  TempFile temp(folder);
  if (!buffers.valid() || !temp.create(name) || !temp.take_owner_and_mode(old)) return Outcome::failed;
  const Outcome rewritten = stream_rewrite(request, input, temp.fd(), buffers);
  if (rewritten != Outcome::done) return rewritten;
  if (!temp.commit(name)) return Outcome::failed;
  return sync_folder(folder) ? Outcome::done : Outcome::failed;
}

// Opens the file for appending, creating it when it is missing; `created`
// tells whether this call made it, so a failed append can take it away again.
// Neither open follows a link, and O_NONBLOCK keeps a FIFO from blocking the
// first; what fails because the name changed since the caller looked at it
// is looked at again.
Outcome open_for_append(int folder, const char* name, Fd& file, bool& created) {
  created = false;
  file.reset(openat(folder, name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid() && errno == ENOENT) {
    file.reset(openat(folder, name, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    created = file.valid();
  }
  if (file.valid()) return Outcome::done;
  return (errno == ELOOP || errno == EEXIST || errno == ENXIO) ? Outcome::path_moved : Outcome::failed;
}

// Takes away the file this call created, unless the name has come to stand
// for another one since.
void remove_created(int folder, const char* name, int fd) {
  struct stat made;
  struct stat named;
  if (fstat(fd, &made) == 0 && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      made.st_dev == named.st_dev && made.st_ino == named.st_ino) {
    unlinkat(folder, name, 0);
  }
}

// A file that cannot be read is taken as new: the header, and the key line
// when there is one, are appended. If any byte fails to land, the file is cut
// back to its old length, or removed when this call made it, so that no half
// line stays behind.
Outcome append_to_unreadable(const Request& request, int folder, const char* name, const Deadline& deadline) {
  Fd file;
  bool created = false;
  const Outcome opened = open_for_append(folder, name, file, created);
  if (opened != Outcome::done) return opened;
  struct stat old;
  Outcome ready = check_opened(file.get(), old);
  if (ready == Outcome::done) ready = lock_file(file.get(), deadline);
  if (ready == Outcome::done) ready = check_still_named(folder, name, file.get(), old);
  if (ready != Outcome::done) {
    if (created) remove_created(folder, name, file.get());
    return ready;
  }

  char buffer[512];
  ByteSink sink(file.get(), buffer, sizeof buffer);
  sink.put(request.header.c_str(), request.header.size());
  sink.put('\n');
  if (request.mode == Mode::set_key) {
    sink.put(request.key_name);
    sink.put(" = ");
    sink.put(request.quote);
    sink.put(request.new_value);
    sink.put(request.quote);
    sink.put('\n');
  }
  if (!sink.flush() || fsync(file.get()) != 0) {
    if (created) {
      remove_created(folder, name, file.get());
    } else if (ftruncate(file.get(), old.st_size) == 0) {
      fsync(file.get());
    }
    return Outcome::failed;
  }
  if (!file.close()) {
    if (created) unlinkat(folder, name, 0);
    return Outcome::failed;
  }
  return sync_folder(folder) ? Outcome::done : Outcome::failed;
}

// The name is looked at before it is opened, so that only a regular file is
// opened for reading and only a missing name is created; the descriptor is
// checked again once open, since the name may change in between.
Outcome write_once(const Request& request, const PathParts& parts, const Deadline& deadline) {
  Fd folder(open(parts.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return Outcome::failed;
  struct stat named;
  if (fstatat(folder.get(), parts.name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return Outcome::failed;
    return append_to_unreadable(request, folder.get(), parts.name, deadline);
  }
  const Outcome kind = refuse_unless_regular(named.st_mode);
  if (kind != Outcome::done) return kind;
  Fd input(openat(folder.get(), parts.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!input.valid()) {
    if (errno == ELOOP || errno == ENOENT) return Outcome::path_moved;
    return append_to_unreadable(request, folder.get(), parts.name, deadline);
  }
  // The lock lives on `input` and is released only when it closes, after the
  // new file is in place.
  return rewrite_file(request, folder.get(), parts.name, input.get(), deadline);
}

// The refusals that the header promises an errno for set it last, after
// every descriptor of the call is closed.
int result_of(Outcome outcome) {
  switch (outcome) {
    case Outcome::done:
      return 0;
    case Outcome::lock_timed_out:
      errno = EWOULDBLOCK;
      break;
    case Outcome::is_link:
      errno = ELOOP;
      break;
    case Outcome::is_folder:
      errno = EISDIR;
      break;
    case Outcome::not_a_file:
    case Outcome::refused:
      errno = EINVAL;
      break;
    case Outcome::failed:
    case Outcome::path_moved:
      break;
  }
  return -1;
}

}  // namespace

extern "C" int ini_write_key(const char* section_name, const char* key_name, const char* new_value,
                             const char* path) {
  Request request;
  PathParts parts;
  if (section_name == nullptr || path == nullptr || !make_request(section_name, key_name, new_value, request) ||
      !split_path(path, parts)) {
    return result_of(Outcome::refused);
  }
  const Deadline deadline;
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    const Outcome outcome = write_once(request, parts, deadline);
    if (outcome != Outcome::path_moved) return result_of(outcome);
  }
  // Whatever the last look saw, the cause is the file's being replaced faster
  // than the call could follow it.
  errno = EBUSY;
  return -1;
}
