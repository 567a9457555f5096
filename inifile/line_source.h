// Where the reader's lines come from: the handle's stream, one physical line
// at a time, scanned on the way in (line_scan.h). Two sources keep this
// contract, one built on glibc's stream internals and one on plain stdio;
// the end of this file says which one a build gets. Included by reader.cpp
// alone, so that the compiler can fold the source into the parser's loop,
// which is worth a sixth of the time of a scan.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include "ascii.h"
#include "line_scan.h"

// Nothing of the line source is the library's interface, whatever the
// compiler chooses to keep out of line.
#pragma GCC visibility push(hidden)

namespace inifile_detail {

// Reads the next physical line of `stream`, or its first INI_LINE_SIZE - 1
// bytes, into `line`, NUL-terminated, and scans it. The rest of a longer line
// is dropped through its newline rather than read as a line of its own, so
// the tail of a long value can never pose as a key or header; `cut` tells
// whether that happened. False when nothing could be read: end of file, or a
// read error. Afterwards `stream` stands just after the line, whose bytes
// (through its newline) are all the source took from it.
inline bool read_and_scan_line(FILE* stream, char* line, LineScan& scan, bool& cut);

// The header a lookup looks for: "[" name "]", name compared without regard
// to ASCII case.
struct WantedHeader {
  const char* name;
  size_t length;
};

// Whether the bytes from `at` (a line's first byte) to `end` may hold the
// wanted header: '[', the name, ']'. Only a line that starts so can be it,
// since a header runs from its first byte to its last; when the bytes run
// out first, the line may be it. The reader parses such a line in full, so
// this needs to be right only when it says no.
inline bool may_be_header(const char* at, const char* end, const WantedHeader& wanted) {
  if (end - at < static_cast<ptrdiff_t>(wanted.length + 2)) return true;
  if (at[0] != '[' || at[wanted.length + 1] != ']') return false;
  for (size_t i = 0; i < wanted.length; ++i) {
    if (!same_letter(at[i + 1], wanted.name[i])) return false;
  }
  return true;
}

// As read_and_scan_line, but passes over, unscanned, every line that cannot
// be the wanted header (may_be_header), so that a lookup pays for the lines
// before its section little more than a search for '[' costs. `stream` must
// stand at a line's start.
inline bool read_possible_header(FILE* stream, char* line, LineScan& scan, bool& cut,
                                 const WantedHeader& wanted);

}  // namespace inifile_detail

// The source for this build. With glibc, lines are taken straight out of
// the stream's own buffer (line_source_glibc.inc); every other C library,
// and glibc when INIFILE_PLAIN_STDIO is defined (the tests build the library
// so too), reads them with fgets (line_source_stdio.inc). Both keep the
// contract above, so the stream stands where the caller expects it either
// way.
#if defined(__GLIBC__) && !defined(INIFILE_PLAIN_STDIO)
#include "line_source_glibc.inc"
#else
#include "line_source_stdio.inc"
#endif

#pragma GCC visibility pop
