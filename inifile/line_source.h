// Where the reader's lines come from: the handle's stream, one physical line
// at a time, scanned on the way in (line_scan.h). Two sources keep this
// contract, one built on glibc's stream internals and one on plain stdio;
// line_source.cpp says which one a build gets.
#pragma once

#include <stdio.h>

#include "line_scan.h"

namespace inifile_detail {

// Reads the next physical line of `stream`, or its first INI_LINE_SIZE - 1
// bytes, into `line`, NUL-terminated, and scans it. The rest of a longer line
// is dropped through its newline rather than read as a line of its own, so
// the tail of a long value can never pose as a key or header; `cut` tells
// whether that happened. False when nothing could be read: end of file, or a
// read error. Afterwards `stream` stands just after the line, whose bytes
// (through its newline) are all the source took from it.
[[gnu::visibility("hidden")]] bool read_and_scan_line(FILE* stream, char* line, LineScan& scan,
                                                      bool& cut);

}  // namespace inifile_detail
