// The INI reader: one handle per open file, one reused line buffer, and
// lookups that rescan from the first line. The header documents the calling
// sequence, the states and the syntax; this file keeps to the C library.
#include "inifile/inifile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <bit>

#include "ascii.h"
#include "line_blocks.h"

namespace {

using inifile_detail::BlockBits;
using inifile_detail::BlockMask;
using inifile_detail::copy_and_examine;
using inifile_detail::copy_and_find_newlines;
using inifile_detail::examine_block;
using inifile_detail::is_space;
using inifile_detail::kBlockCount;
using inifile_detail::kBlockSize;
using inifile_detail::kWholeBlock;
using inifile_detail::same_name;

// The most a single read may take, leaving room for the terminating NUL.
constexpr int kReadLimit = INI_LINE_SIZE - 1;

constexpr uint16_t kOpenAndEnd = INI_STATE_OPEN | INI_STATE_EOF;

enum class LineOutcome { no_entry, entry, no_memory };

bool is_open(const IniFile* handle) {
  return handle != nullptr && (handle->state & INI_STATE_OPEN) != 0;
}

char* copy_string(const char* text, size_t length) {
  char* copy = static_cast<char*>(malloc(length + 1));
  if (copy == nullptr) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// The file is opened through a descriptor so that it carries O_CLOEXEC on
// every platform; fopen's "e" mode is not universal.
FILE* open_for_reading(const char* path) {
  int descriptor = open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return nullptr;
  FILE* stream = fdopen(descriptor, "r");
  if (stream == nullptr) close(descriptor);
  return stream;
}

void release(IniFile* handle) {
  if (handle->stream != nullptr) fclose(handle->stream);
  free(handle->path);
  free(handle->line);
  free(handle->section);
  free(handle);
}

void restart(IniFile* handle) {
  handle->state = INI_STATE_OPEN;
  (void)fseek(handle->stream, 0, SEEK_SET);
}

// What the pass over a line found: where its text stops (its NUL, its
// newline or its first unquoted ';'), the first unquoted '=' before that, and
// which bytes of each block up to the stop are not white space. The first
// '=' splits because values hold '=' far more often than keys do (connection
// options, SET statements), and the driver managers split there too.
struct LineScan {
  char* line;
  char* stop;
  char* separator;
  BlockMask solid[kBlockCount];  // filled up to the block that holds `stop`
};

class LineScanner {
 public:
  explicit LineScanner(char* line, LineScan& scan) : scan_(scan) {
    scan_.line = line;
    scan_.stop = nullptr;
    scan_.separator = nullptr;
  }

  // Takes the next block's bits, the block standing at `block` in the line
  // buffer; true once the text has stopped in it.
  bool take(char* block, const BlockBits& bits) {
    scan_.solid[static_cast<size_t>(block - scan_.line) / kBlockSize] = bits.solid;
    if (quote_ == '\0' && bits.quotes == 0) return take_unquoted(block, bits);
    const BlockMask markers = bits.ends | bits.equals | bits.quotes;
    for (BlockMask rest = markers; rest != 0; rest &= rest - 1) {
      char* const at = block + std::countr_zero(rest);
      const char c = *at;
      if (c == '\0' || c == '\n' || (c == ';' && quote_ == '\0')) {
        scan_.stop = at;
        return true;
      }
      if (quote_ != '\0') {
        if (c == quote_) quote_ = '\0';
      } else if (c == '=') {
        if (scan_.separator == nullptr) scan_.separator = at;
      } else {
        quote_ = c;  // the only markers left are the two quote characters
      }
    }
    return false;
  }

 private:
  // Without quotes every end marks a stop, so the first one ends the text,
  // and the first '=' before it is the separator unless an earlier block
  // held one.
  bool take_unquoted(char* block, const BlockBits& bits) {
    BlockMask equals = bits.equals;
    if (bits.ends != 0) equals &= (bits.ends & (0u - bits.ends)) - 1;
    if (equals != 0 && scan_.separator == nullptr) scan_.separator = block + std::countr_zero(equals);
    if (bits.ends == 0) return false;
    scan_.stop = block + std::countr_zero(bits.ends);
    return true;
  }

  LineScan& scan_;
  char quote_ = '\0';
};

// The pass over a line already in the buffer and ended by its NUL.
void scan_line(char* line, LineScan& scan) {
  LineScanner scanner(line, scan);
  for (char* block = line;; block += kBlockSize) {
    if (scanner.take(block, examine_block(block))) return;
  }
}

// INIFILE_PLAIN_STDIO builds the portable path on glibc too, so that it can
// be tested there.
#if defined(__GLIBC__) && !defined(INIFILE_PLAIN_STDIO)
// glibc's FILE shows its get area, _IO_read_ptr to _IO_read_end, and derives
// ftell from _IO_read_ptr; taking bytes from there is getc_unlocked in bulk,
// so the stream stands just after each line read, for the caller's ftell,
// fread or fseek, without a second buffer of ours.

// Makes the get area non-empty; false at end of file or on a read error.
bool fill_buffer(FILE* stream) {
  if (stream->_IO_read_ptr < stream->_IO_read_end) return true;
  if (__uflow(stream) == EOF) return false;
  --stream->_IO_read_ptr;  // __uflow took the byte it read; give it back, as ungetc would
  return true;
}

// The common case in one pass: a line that lies whole in the get area, and
// ends with its newline well within the read limit, is copied into `line`
// block by block and examined on the way. The bytes up to its newline are
// copied, as a read would leave them. Gives false, having taken nothing from
// the stream, for any other line.
bool scan_buffered_line(FILE* stream, char* line, LineScan& scan) {
  const char* const from = stream->_IO_read_ptr;
  const long last_block = std::min<long>(stream->_IO_read_end - from, kReadLimit) - kBlockSize;
  LineScanner scanner(line, scan);
  long offset = 0;
  BlockMask newlines = 0;
  for (bool stopped = false; newlines == 0; offset += kBlockSize) {
    if (offset > last_block) return false;
    if (stopped) {
      newlines = copy_and_find_newlines(from + offset, line + offset);
    } else {
      const BlockBits bits = copy_and_examine(from + offset, line + offset);
      stopped = scanner.take(line + offset, bits);
      newlines = bits.newlines;
    }
  }
  const long length = offset - kBlockSize + std::countr_zero(newlines) + 1;
  line[length] = '\0';
  stream->_IO_read_ptr += length;
  return true;
}

// True when it dropped more than the newline: the line was cut.
bool drop_rest_of_line(FILE* stream) {
  bool dropped = false;
  while (fill_buffer(stream)) {
    char* const from = stream->_IO_read_ptr;
    const size_t available = static_cast<size_t>(stream->_IO_read_end - from);
    if (const void* newline = memchr(from, '\n', available)) {
      stream->_IO_read_ptr = static_cast<char*>(const_cast<void*>(newline)) + 1;
      return dropped || newline != from;
    }
    stream->_IO_read_ptr += available;
    dropped = true;
  }
  return dropped;
}

// A line that runs past the get area or the read limit, copied as fgets
// would: through its newline, at most kReadLimit bytes, and lost when a read
// error meets it. The error bit is looked at for this read only.
bool copy_line(FILE* stream, char* line, bool& cut) {
  const int earlier_error = stream->_flags & _IO_ERR_SEEN;
  stream->_flags &= ~_IO_ERR_SEEN;
  long length = 0;
  bool whole = false;
  while (!whole && length < kReadLimit && fill_buffer(stream)) {
    const char* const from = stream->_IO_read_ptr;
    long take = std::min<long>(stream->_IO_read_end - from, kReadLimit - length);
    if (const void* newline = memchr(from, '\n', static_cast<size_t>(take))) {
      take = static_cast<const char*>(newline) - from + 1;
      whole = true;
    }
    memcpy(line + length, from, static_cast<size_t>(take));
    stream->_IO_read_ptr += take;
    length += take;
  }
  const bool failed = length == 0 || (stream->_flags & _IO_ERR_SEEN) != 0;
  stream->_flags |= earlier_error;
  if (failed) return false;
  line[length] = '\0';
  cut = !whole && length == kReadLimit && drop_rest_of_line(stream);
  return true;
}

// Reads the next physical line, or its first INI_LINE_SIZE - 1 bytes, and
// scans it. The rest of a longer line is dropped through its newline rather
// than read as a line of its own, so the tail of a long value can never pose
// as a key or header.
bool read_and_scan_line(IniFile* handle, LineScan& scan, bool& cut) {
  cut = false;
  if (!fill_buffer(handle->stream)) return false;
  if (scan_buffered_line(handle->stream, handle->line, scan)) return true;
  if (!copy_line(handle->stream, handle->line, cut)) return false;
  scan_line(handle->line, scan);
  return true;
}
#else
// Marks the buffer's last byte before a read; a read that fills the buffer
// writes its NUL there, so the mark tells a full read from a short one even
// when the line holds NUL bytes and its length cannot be measured.
constexpr char kUnfilledMark = '\x01';

// True when it dropped more than the newline: the line was cut.
bool drop_rest_of_line(FILE* stream) {
  int c = getc_unlocked(stream);
  const bool dropped = c != '\n' && c != EOF;
  while (c != '\n' && c != EOF) c = getc_unlocked(stream);
  return dropped;
}

// Reads the next physical line, or its first INI_LINE_SIZE - 1 bytes, and
// scans it. The rest of a longer line is dropped through its newline rather
// than read as a line of its own, so the tail of a long value can never pose
// as a key or header.
bool read_and_scan_line(IniFile* handle, LineScan& scan, bool& cut) {
  cut = false;
  char* line = handle->line;
  line[kReadLimit] = kUnfilledMark;
  if (fgets(line, INI_LINE_SIZE, handle->stream) == nullptr) return false;
  const bool filled = line[kReadLimit] == '\0';
  if (filled && line[kReadLimit - 1] != '\n') cut = drop_rest_of_line(handle->stream);
  scan_line(line, scan);
  return true;
}
#endif

// The last byte before `end` that is not white space, or null when there is none.
char* last_non_blank(const LineScan& scan, const char* end) {
  if (end == scan.line) return nullptr;
  const size_t last = static_cast<size_t>(end - scan.line - 1);
  size_t b = last / kBlockSize;
  BlockMask solid = scan.solid[b] & (kWholeBlock >> (kBlockSize - 1 - last % kBlockSize));
  while (solid == 0) {
    if (b == 0) return nullptr;
    solid = scan.solid[--b];
  }
  return scan.line + b * kBlockSize + (std::bit_width(solid) - 1);
}

// The first byte from `from` on that is not white space; `last` is the line's
// last such byte, so the search ends there, or just after it when `from` is
// past it.
char* first_non_blank(const LineScan& scan, char* from, char* last) {
  if (from > last) return from;
  const size_t first = static_cast<size_t>(from - scan.line);
  size_t b = first / kBlockSize;
  BlockMask solid = scan.solid[b] & (kWholeBlock << (first % kBlockSize));
  while (solid == 0) solid = scan.solid[++b];
  return scan.line + b * kBlockSize + std::countr_zero(solid);
}

void set_kind(IniFile* handle, int kind) {
  handle->state = static_cast<uint16_t>((handle->state & ~INI_KIND_MASK) | kind);
}

LineOutcome take_header(IniFile* handle, char* line, char* last) {
  free(handle->section);
  handle->section = nullptr;
  *last = '\0';
  handle->section = copy_string(line + 1, static_cast<size_t>(last - line - 1));
  if (handle->section == nullptr) return LineOutcome::no_memory;
  set_kind(handle, INI_ENTRY_SECTION);
  return LineOutcome::entry;
}

// Sets the value from `begin`; `last` is the line's last byte, already
// followed by a NUL. One pair of matching quotes around the value is removed.
void take_value(IniFile* handle, const LineScan& scan, char* begin, char* last) {
  begin = first_non_blank(scan, begin, last);
  if ((*begin == '"' || *begin == '\'') && *last == *begin) {
    *last = '\0';
    ++begin;
  }
  handle->value = begin;
}

LineOutcome parse_line(IniFile* handle, const LineScan& scan) {
  char* const line = handle->line;
  char* const last = last_non_blank(scan, scan.stop);
  if (last == nullptr) return LineOutcome::no_entry;
  last[1] = '\0';

  if (line[0] == '[' && *last == ']') return take_header(handle, line, last);

  if (scan.separator == nullptr) {
    set_kind(handle, INI_ENTRY_BAREVALUE);
    take_value(handle, scan, line, last);
    return LineOutcome::entry;
  }
  char* const key_last = last_non_blank(scan, scan.separator);
  *scan.separator = '\0';
  if (key_last == nullptr) return LineOutcome::no_entry;
  key_last[1] = '\0';
  set_kind(handle, INI_ENTRY_KEYVALUE);
  handle->key = line;
  take_value(handle, scan, scan.separator + 1, last);
  return LineOutcome::entry;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The leading number of `text`, decimal or 0x-hexadecimal, wrapping modulo
// 2^32 on overflow; text without digits gives 0.
int32_t parse_integer(const char* text) {
  while (is_space(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '+') {
    ++text;
  } else if (*text == '-') {
    negative = true;
    ++text;
  }
  uint32_t accumulator = 0;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    for (text += 2; hex_digit(*text) >= 0; ++text)
      accumulator = accumulator * 16u + static_cast<uint32_t>(hex_digit(*text));
  } else {
    for (; *text >= '0' && *text <= '9'; ++text)
      accumulator = accumulator * 10u + static_cast<uint32_t>(*text - '0');
  }
  if (negative) accumulator = 0u - accumulator;
  return static_cast<int32_t>(accumulator);
}

}  // namespace

extern "C" {

int ini_open(IniFile** out_handle, const char* path) {
  if (out_handle == nullptr) return -1;
  *out_handle = nullptr;
  if (path == nullptr) return -1;

  IniFile* handle = static_cast<IniFile*>(calloc(1, sizeof *handle));
  if (handle == nullptr) return -1;
  handle->line = static_cast<char*>(calloc(INI_LINE_SIZE, 1));
  handle->path = copy_string(path, strlen(path));
  if (handle->line == nullptr || handle->path == nullptr) {
    release(handle);
    return -1;
  }
  handle->stream = open_for_reading(path);
  if (handle->stream == nullptr) {
    release(handle);
    return -1;
  }
  handle->state = INI_STATE_OPEN;
  *out_handle = handle;
  return 0;
}

int ini_close(IniFile* handle) {
  if (handle != nullptr) release(handle);
  return 0;
}

int ini_rewind(IniFile* handle) {
  if (!is_open(handle)) return -1;
  restart(handle);
  return 0;
}

int ini_next_entry(IniFile* handle) {
  if (handle == nullptr || (handle->state & kOpenAndEnd) != INI_STATE_OPEN) return -1;
  set_kind(handle, INI_ENTRY_NONE);
  handle->key = nullptr;
  handle->value = nullptr;
  for (;;) {
    LineScan scan;
    bool cut = false;
    const bool read = read_and_scan_line(handle, scan, cut);
    handle->state = static_cast<uint16_t>(cut ? handle->state | INI_STATE_CUT : handle->state & ~INI_STATE_CUT);
    if (!read) {
      free(handle->section);
      handle->section = nullptr;
      handle->state |= INI_STATE_EOF;
      return -1;
    }
    switch (parse_line(handle, scan)) {
      case LineOutcome::entry:
        return 0;
      case LineOutcome::no_memory:
        return -1;
      case LineOutcome::no_entry:
        break;
    }
  }
}

int ini_find(IniFile* handle, const char* section_name, const char* key_name) {
  if (!is_open(handle) || section_name == nullptr) return -1;
  restart(handle);
  bool in_section = false;
  while (ini_next_entry(handle) == 0) {
    const int kind = handle->state & INI_KIND_MASK;
    if (in_section) {
      if (kind == INI_ENTRY_SECTION) return -1;
      if (kind == INI_ENTRY_KEYVALUE && same_name(handle->key, key_name)) return 0;
    } else if (kind == INI_ENTRY_SECTION && same_name(handle->section, section_name)) {
      if (key_name == nullptr) return 0;
      in_section = true;
    }
  }
  return -1;
}

int ini_get_string(IniFile* handle, const char* section_name, const char* key_name,
                   const char** out_value) {
  if (out_value == nullptr) return -1;
  if (ini_find(handle, section_name, key_name) != 0) return -1;
  *out_value = handle->value;
  return 0;
}

int ini_get_int(IniFile* handle, const char* section_name, const char* key_name,
                int32_t* out_value) {
  if (key_name == nullptr || out_value == nullptr) return -1;
  if (ini_find(handle, section_name, key_name) != 0) return -1;
  *out_value = parse_integer(handle->value);
  return 0;
}

int ini_get_short(IniFile* handle, const char* section_name, const char* key_name,
                  int16_t* out_value) {
  if (out_value == nullptr) return -1;
  int32_t wide = 0;
  if (ini_get_int(handle, section_name, key_name, &wide) != 0) return -1;
  *out_value = static_cast<int16_t>(wide);
  return 0;
}

}  // extern "C"
