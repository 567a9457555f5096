// The INI reader: one handle per open file, one reused line buffer, and
// lookups that rescan from the first line. The header documents the calling
// sequence, the states and the syntax; this file keeps to the C library.
#include "inifile/inifile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <bit>

#include "line_blocks.h"

namespace {

using inifile_detail::BlockBits;
using inifile_detail::examine_block;
using inifile_detail::is_blank;
using inifile_detail::kBlockCount;
using inifile_detail::kBlockSize;

// The most a single read may take, leaving room for the terminating NUL.
constexpr int kReadLimit = INI_LINE_SIZE - 1;

// Marks the buffer's last byte before a read; a read that fills the buffer
// writes its NUL there, so the mark tells a full read from a short one even
// when the line holds NUL bytes and its length cannot be measured.
constexpr char kUnfilledMark = '\x01';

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

char* read_into(char* buffer, FILE* stream) {
#if defined(__GLIBC__)
  return fgets_unlocked(buffer, INI_LINE_SIZE, stream);
#else
  return fgets(buffer, INI_LINE_SIZE, stream);
#endif
}

void drop_rest_of_line(FILE* stream) {
  int c;
  do {
    c = getc_unlocked(stream);
  } while (c != '\n' && c != EOF);
}

// Reads the next physical line, or its first INI_LINE_SIZE - 1 bytes. The rest
// of a longer line is dropped through its newline rather than read as a line
// of its own, so the tail of a long value can never pose as a key or header.
bool read_line(IniFile* handle) {
  char* line = handle->line;
  line[kReadLimit] = kUnfilledMark;
  if (read_into(line, handle->stream) == nullptr) return false;
  const bool filled = line[kReadLimit] == '\0';
  if (filled && line[kReadLimit - 1] != '\n') drop_rest_of_line(handle->stream);
  return true;
}

// What the pass over a line found: where its text stops (its NUL or its
// first unquoted ';'), the last unquoted '=' before that, and which bytes of
// each block up to the stop are not white space.
struct LineScan {
  char* line;
  char* stop;
  char* separator;
  uint16_t solid[kBlockCount];  // filled up to the block that holds `stop`
};

void scan_line(char* line, LineScan& scan) {
  scan.line = line;
  scan.separator = nullptr;
  char quote = '\0';
  for (int b = 0;; ++b) {
    char* const block = line + b * kBlockSize;
    const BlockBits bits = examine_block(block);
    scan.solid[b] = static_cast<uint16_t>(bits.solid);
    for (unsigned markers = bits.markers; markers != 0; markers &= markers - 1) {
      char* const at = block + std::countr_zero(markers);
      const char c = *at;
      if (c == '\0' || (c == ';' && quote == '\0')) {
        scan.stop = at;
        return;
      }
      if (quote != '\0') {
        if (c == quote) quote = '\0';
      } else if (c == '=') {
        scan.separator = at;
      } else {
        quote = c;  // the only markers left are the two quote characters
      }
    }
  }
}

// The last byte before `end` that is not white space, or null when there is none.
char* last_non_blank(const LineScan& scan, const char* end) {
  if (end == scan.line) return nullptr;
  const long last = end - scan.line - 1;
  long b = last / kBlockSize;
  unsigned solid = scan.solid[b] & (0xFFFFu >> (kBlockSize - 1 - last % kBlockSize));
  while (solid == 0) {
    if (b == 0) return nullptr;
    solid = scan.solid[--b];
  }
  return scan.line + b * kBlockSize + (31 - std::countl_zero(solid));
}

// The first byte from `from` on that is not white space; `last` is the line's
// last such byte, so the search ends there, or just after it when `from` is
// past it.
char* first_non_blank(const LineScan& scan, char* from, char* last) {
  if (from > last) return from;
  long b = (from - scan.line) / kBlockSize;
  unsigned solid = scan.solid[b] & (0xFFFFu << ((from - scan.line) % kBlockSize));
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

LineOutcome parse_line(IniFile* handle) {
  char* const line = handle->line;
  LineScan scan;
  scan_line(line, scan);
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

// Whole names, ASCII letters without regard to case, in any locale.
bool same_name(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a);
    unsigned char y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
    if (x == '\0') return true;
  }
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
  while (is_blank(*text)) ++text;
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
    if (!read_line(handle)) {
      free(handle->section);
      handle->section = nullptr;
      handle->state |= INI_STATE_EOF;
      return -1;
    }
    switch (parse_line(handle)) {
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
