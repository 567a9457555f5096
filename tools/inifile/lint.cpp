// lint: what the reader would skip, cut or never reach in a file, each with
// its line number, on standard output. Lookups take the first section of a
// name and the first key of a name in it, so the later ones are unreachable.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "commands.h"
#include "name_table.h"
#include "output.h"
#include "source.h"

namespace inifile_tool {

namespace {

struct Findings {
  // Borrowed from the Source, which lint declares first so that it outlives this.
  const char* name;
  long count = 0;

  [[gnu::format(printf, 3, 4)]] void add(long line, const char* format, ...);
};

// Takes the message without its newline. The count kept here decides lint's exit status, so a
// finding printed any other way would not show there.
void Findings::add(long line, const char* format, ...) {
  ++count;
  printf("%s:%ld: ", name, line);
  va_list arguments;
  va_start(arguments, format);
  vprintf(format, arguments);
  va_end(arguments);
  putchar('\n');
}

// context must be the Findings that lint hands to count_lines.
void report_long_line(void* context, long line) {
  static_cast<Findings*>(context)->add(
      line, "line longer than %d bytes: the reader keeps only its first %d", INI_LINE_SIZE - 1,
      INI_LINE_SIZE - 1);
}

int out_of_memory(const Source& source) {
  complain("%s: out of memory", source.name());
  return kFailure;
}

}  // namespace

int lint(const char* file) {
  Source source;
  if (!source.open(file)) return kFailure;
  Findings findings{source.name()};
  source.count_lines(report_long_line, &findings);
  if (!source.numbered()) {
    complain("%s: lint reads its input twice to number the lines, so it needs a file, not a pipe",
             source.name());
    return kUsage;
  }
  // Findings go through printf, so this serves for its buffer and for finish(), which reports a
  // failed write.
  Output out(false);
  NameTable sections;
  NameTable keys;  // of the current section
  Next next;
  while ((next = source.next()) == Next::entry) {
    const IniFile* handle = source.handle();
    const long line = source.line();
    switch (source.kind()) {
      case INI_ENTRY_SECTION: {
        // The same key in two sections is no repeat.
        keys.clear();
        const long first = sections.first_line(handle->section, line);
        if (first < 0) return out_of_memory(source);
        if (first != line) {
          findings.add(line, "section [%s] again, first at line %ld: lookups read only the first",
                       handle->section, first);
        }
        break;
      }
      case INI_ENTRY_KEYVALUE: {
        if (handle->section == nullptr) {
          findings.add(line, "key %s before the first section: lookups never reach it",
                       handle->key);
          break;
        }
        const long first = keys.first_line(handle->key, line);
        if (first < 0) return out_of_memory(source);
        if (first != line) {
          findings.add(line, "key %s again in [%s], first at line %ld: lookups read only the first",
                       handle->key, handle->section, first);
        }
        break;
      }
      case INI_ENTRY_BAREVALUE:
        findings.add(line, "neither a header nor key = value: the reader skips it");
        break;
      default: break;
    }
  }
  // Long lines after the last entry can still add findings, so this comes before the count is
  // read.
  source.finish_count();
  if (next == Next::failed) return out.finish(kFailure);
  return out.finish(findings.count > 0 ? kFailure : kSuccess);
}

}  // namespace inifile_tool
