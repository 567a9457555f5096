// The INI reader: one handle per open file, one reused line buffer, and
// lookups that rescan from the first line. The header documents the calling
// sequence, the states and the syntax; this file keeps to the C library.
#include "inifile/inifile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "ascii.h"
#include "line_source.h"
#include "line_source_owned.h"

namespace {

using inifile_detail::BlockMask;
using inifile_detail::first_bit;
using inifile_detail::is_space;
using inifile_detail::kBlockSize;
using inifile_detail::kWholeBlock;
using inifile_detail::last_bit;
using inifile_detail::LineScan;
using inifile_detail::OwnedSource;
using inifile_detail::read_and_scan_line;
using inifile_detail::read_possible_header;
using inifile_detail::same_name;
using inifile_detail::WantedHeader;

constexpr uint16_t kOpenAndEnd = INI_STATE_OPEN | INI_STATE_EOF;

// The stream's buffer, given at open and kept behind the line buffer in the
// same allocation. Larger than stdio's default (the file system's block,
// often 4 KiB), so that a scan or a lookup makes a sixteenth of the reads;
// small enough to stay in a processor's cache and below malloc's threshold
// for a mapping of its own, which opening many small files would pay for.
// A caller's setvbuf before the first read still replaces it.
constexpr size_t kStreamBufferSize = 64 * 1024;

enum class LineOutcome { no_entry, entry, no_memory };

// What a handle keeps beyond the public record, in the same allocation: the
// public part comes first, so an IniFile* is a Handle*. A handle of
// ini_open_path has no stream; it reads through `owned`, whose buffer
// follows the record.
struct Handle {
  IniFile file;
  bool cut;             // the current entry's line was longer than a line may be
  bool reads_in_place;  // made by ini_open_path: reads through `owned`, no stream
  OwnedSource owned;
};
static_assert(offsetof(Handle, file) == 0, "an IniFile* must be a Handle*");

Handle* handle_of(IniFile* file) { return reinterpret_cast<Handle*>(file); }
const Handle* handle_of(const IniFile* file) { return reinterpret_cast<const Handle*>(file); }
bool owns_descriptor(const IniFile* file) { return handle_of(file)->reads_in_place; }

// The record is value-initialized; the `extra` bytes after it (the read
// buffer of ini_open_path) are left for their owner to clear what it shows.
Handle* new_handle(size_t extra) {
  void* memory = malloc(sizeof(Handle) + extra);
  return memory == nullptr ? nullptr : new (memory) Handle{};
}

// Every -1 of the reader goes through here, so that errno always says why.
int fail(int code) {
  errno = code;
  return -1;
}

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
  if (stream == nullptr) {
    const int reason = errno;
    close(descriptor);
    errno = reason;
  }
  return stream;
}

// A FIFO would hold the open until someone wrote to it, and a device or a
// socket is no configuration file: both are refused without waiting, as the
// writer refuses them. A directory gives EISDIR at once, where a stream
// handle meets it at its first read. O_NONBLOCK stays on the descriptor:
// reads of a regular file ignore it, and two more system calls to clear it
// would cost an open of a small file a tenth of its time.
int open_regular_file(const char* path) {
  const int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (descriptor < 0) return -1;
  struct stat info;
  int reason = 0;
  if (fstat(descriptor, &info) != 0) {
    reason = errno;
  } else if (S_ISDIR(info.st_mode)) {
    reason = EISDIR;
  } else if (!S_ISREG(info.st_mode)) {
    reason = EINVAL;
  }
  if (reason == 0) return descriptor;
  close(descriptor);
  errno = reason;
  return -1;
}

// The stream goes first: its buffer lives in `line`'s allocation. A handle
// of ini_open_path has its `line` inside its own allocation.
void release(IniFile* file) {
  Handle* const handle = handle_of(file);
  if (file->stream != nullptr) fclose(file->stream);
  if (!handle->reads_in_place) free(file->line);
  if (handle->owned.descriptor() >= 0) close(handle->owned.descriptor());
  free(file->path);
  free(file->section);
  handle->~Handle();
  free(handle);
}

// Releases what a failed ini_open had gathered, keeping the failure's errno.
int abandon(IniFile* handle, int code) {
  release(handle);
  return fail(code);
}

void restart(IniFile* file) {
  file->state = INI_STATE_OPEN;
  handle_of(file)->cut = false;
  if (owns_descriptor(file)) {
    handle_of(file)->owned.restart();
  } else {
    (void)fseek(file->stream, 0, SEEK_SET);
  }
}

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
  return scan.line + b * kBlockSize + last_bit(solid);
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
  return scan.line + b * kBlockSize + first_bit(solid);
}

void set_kind(IniFile* handle, int kind) {
  handle->state = static_cast<uint16_t>((handle->state & ~INI_KIND_MASK) | kind);
}

// The name goes into the previous header's allocation: headers of one file
// are mostly of one length, and realloc keeps a block that is large enough
// where free and malloc would each take their turn through the allocator.
LineOutcome take_header(IniFile* handle, char* line, char* last) {
  *last = '\0';
  const size_t length = static_cast<size_t>(last - line - 1);
  char* const name = static_cast<char*>(realloc(handle->section, length + 1));
  if (name == nullptr) {
    free(handle->section);
    handle->section = nullptr;
    return LineOutcome::no_memory;
  }
  memcpy(name, line + 1, length);
  name[length] = '\0';
  handle->section = name;
  set_kind(handle, INI_ENTRY_SECTION);
  return LineOutcome::entry;
}

// Sets the value from `begin`; `last` is the line's last byte, already
// followed by a NUL. One pair of matching quotes around the value is removed.
// Whether a value is quoted depends on the bytes of each line, so it is
// settled with selects rather than a branch that the processor would
// mispredict on every quoted value. `last` already has a NUL behind it, so
// a NUL written over an unquoted value's last byte is written back at once.
void take_value(IniFile* handle, const LineScan& scan, char* begin, char* last) {
  begin = first_non_blank(scan, begin, last);
  const char opening = *begin;
  const bool quoted = (opening == '"') | (opening == '\'');
  const bool closed = quoted & (*last == opening);
  *last = closed ? '\0' : *last;
  handle->value = begin + closed;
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

// The next line into the stream handle's `line`, or in place in the owned
// buffer, where `line` then points.
bool read_line(IniFile* file, const WantedHeader* wanted, LineScan& scan, bool& cut) {
  if (owns_descriptor(file)) {
    OwnedSource& owned = handle_of(file)->owned;
    if (wanted != nullptr) owned.skip_to_possible_header(*wanted);
    return owned.read_and_scan_line(file->line, scan, cut);
  }
  return wanted == nullptr ? read_and_scan_line(file->stream, file->line, scan, cut)
                           : read_possible_header(file->stream, file->line, scan, cut, *wanted);
}

// Why the last read gave no line: its errno, or 0 at the plain end.
int read_failure(const IniFile* file) {
  if (owns_descriptor(file)) return handle_of(file)->owned.error();
  return ferror(file->stream) && errno != 0 ? errno : 0;
}

// Reads the next entry; with `wanted`, from the lines that may be that
// header only. -1 at the end of the file or on a read error (the end state
// then), or when a header's name finds no memory.
int next_entry(IniFile* handle, const WantedHeader* wanted) {
  set_kind(handle, INI_ENTRY_NONE);
  handle->key = nullptr;
  handle->value = nullptr;
  for (;;) {
    LineScan scan;
    bool cut = false;
    const bool read = read_line(handle, wanted, scan, cut);
    handle_of(handle)->cut = cut;
    if (!read) {
      free(handle->section);
      handle->section = nullptr;
      handle->state |= INI_STATE_EOF;
      // A read that failed left its reason; the plain end of the file, none.
      return fail(read_failure(handle));
    }
    switch (parse_line(handle, scan)) {
      case LineOutcome::entry: return 0;
      case LineOutcome::no_memory: return fail(ENOMEM);
      case LineOutcome::no_entry: break;
    }
  }
}

}  // namespace

extern "C" {

int ini_open(IniFile** out_handle, const char* path) {
  if (out_handle == nullptr) return fail(EINVAL);
  *out_handle = nullptr;
  if (path == nullptr) return fail(EINVAL);

  Handle* const owner = new_handle(0);
  if (owner == nullptr) return fail(ENOMEM);
  IniFile* const handle = &owner->file;
  handle->line = static_cast<char*>(malloc(INI_LINE_SIZE + kStreamBufferSize));
  if (handle->line != nullptr) memset(handle->line, 0, INI_LINE_SIZE);
  handle->path = copy_string(path, strlen(path));
  if (handle->line == nullptr || handle->path == nullptr) return abandon(handle, ENOMEM);
  handle->stream = open_for_reading(path);
  if (handle->stream == nullptr) return abandon(handle, errno);
  (void)setvbuf(handle->stream, handle->line + INI_LINE_SIZE, _IOFBF, kStreamBufferSize);
  handle->state = INI_STATE_OPEN;
  *out_handle = handle;
  return 0;
}

int ini_open_path(IniFile** out_handle, const char* path) {
  if (out_handle == nullptr) return fail(EINVAL);
  *out_handle = nullptr;
  if (path == nullptr) return fail(EINVAL);

  Handle* const owner = new_handle(inifile_detail::kReadBufferAllocation);
  if (owner == nullptr) return fail(ENOMEM);
  IniFile* const handle = &owner->file;
  char* const buffer = reinterpret_cast<char*>(owner + 1);
  owner->reads_in_place = true;
  handle->line = buffer;
  handle->path = copy_string(path, strlen(path));
  if (handle->path == nullptr) return abandon(handle, ENOMEM);
  const int descriptor = open_regular_file(path);
  if (descriptor < 0) return abandon(handle, errno);
  owner->owned.attach(descriptor, buffer);
  handle->state = INI_STATE_OPEN;
  *out_handle = handle;
  return 0;
}

long ini_tell(const IniFile* handle) {
  if (!is_open(handle)) return fail(EINVAL);
  if (owns_descriptor(handle)) return handle_of(handle)->owned.offset();
  return ftell(handle->stream);
}

int ini_entry_cut(const IniFile* handle) {
  if (!is_open(handle)) return fail(EINVAL);
  return handle_of(handle)->cut ? 1 : 0;
}

int ini_close(IniFile* handle) {
  if (handle != nullptr) release(handle);
  return 0;
}

int ini_rewind(IniFile* handle) {
  if (!is_open(handle)) return fail(EINVAL);
  restart(handle);
  return 0;
}

int ini_next_entry(IniFile* handle) {
  if (handle == nullptr || (handle->state & kOpenAndEnd) != INI_STATE_OPEN) return fail(EINVAL);
  return next_entry(handle, nullptr);
}

int ini_find(IniFile* handle, const char* section_name, const char* key_name) {
  if (!is_open(handle) || section_name == nullptr) return fail(EINVAL);
  restart(handle);
  // Up to the section's header, only lines that may be that header are
  // parsed: no other line before it can end the lookup or match, and the
  // header read last before it gives way to the section's own.
  const WantedHeader wanted{section_name, strlen(section_name)};
  while (next_entry(handle, &wanted) == 0) {
    if ((handle->state & INI_KIND_MASK) != INI_ENTRY_SECTION ||
        !same_name(handle->section, section_name))
      continue;
    if (key_name == nullptr) return 0;
    while (next_entry(handle, nullptr) == 0) {
      const int kind = handle->state & INI_KIND_MASK;
      if (kind == INI_ENTRY_SECTION) return fail(ENOENT);
      if (kind == INI_ENTRY_KEYVALUE && same_name(handle->key, key_name)) return 0;
    }
    break;
  }
  return fail(errno == 0 ? ENOENT : errno);
}

int ini_get_string(IniFile* handle, const char* section_name, const char* key_name,
                   const char** out_value) {
  if (out_value == nullptr) return fail(EINVAL);
  if (ini_find(handle, section_name, key_name) != 0) return -1;
  *out_value = handle->value;
  return 0;
}

int ini_get_int(IniFile* handle, const char* section_name, const char* key_name,
                int32_t* out_value) {
  if (key_name == nullptr || out_value == nullptr) return fail(EINVAL);
  if (ini_find(handle, section_name, key_name) != 0) return -1;
  *out_value = parse_integer(handle->value);
  return 0;
}

int ini_get_short(IniFile* handle, const char* section_name, const char* key_name,
                  int16_t* out_value) {
  if (out_value == nullptr) return fail(EINVAL);
  int32_t wide = 0;
  if (ini_get_int(handle, section_name, key_name, &wide) != 0) return -1;
  *out_value = static_cast<int16_t>(wide);
  return 0;
}

}  // extern "C"
