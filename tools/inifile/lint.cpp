// lint: what the reader would skip, cut or never reach in a file, each with
// its line number, on standard output. Lookups take the first section of a
// name and the first key of a name in it, so the later ones are unreachable.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <unordered_map>

#include "commands.h"
#include "output.h"
#include "source.h"

namespace inifile_tool {

namespace {

// Names compare with ASCII case ignored, as the reader compares them.
std::string folded(const char* name) {
  std::string text(name);
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

struct Findings {
  const char* name;
  long count = 0;

  [[gnu::format(printf, 3, 4)]] void add(long line, const char* format, ...);
};

void Findings::add(long line, const char* format, ...) {
  ++count;
  printf("%s:%ld: ", name, line);
  va_list arguments;
  va_start(arguments, format);
  vprintf(format, arguments);
  va_end(arguments);
  putchar('\n');
}

void report_long_line(void* context, long line) {
  static_cast<Findings*>(context)->add(line, "line longer than %d bytes: the reader keeps only its first %d",
                                       INI_LINE_SIZE - 1, INI_LINE_SIZE - 1);
}

}  // namespace

int lint(const char* file) {
  Source source;
  if (!source.open(file)) return kFailure;
  Findings findings{source.name()};
  source.count_lines(report_long_line, &findings);
  if (!source.numbered()) {
    complain("%s: lint reads its input twice to number the lines, so it needs a file, not a pipe", source.name());
    return kUsage;
  }
  Output out(false);
  std::unordered_map<std::string, long> sections;  // first line of each name
  std::unordered_map<std::string, long> keys;      // the same, in the current section
  Next next;
  while ((next = source.next()) == Next::entry) {
    const IniFile* handle = source.handle();
    const long line = source.line();
    switch (source.kind()) {
      case INI_ENTRY_SECTION: {
        keys.clear();
        const auto [first, fresh] = sections.emplace(folded(handle->section), line);
        if (!fresh) {
          findings.add(line, "section [%s] again, first at line %ld: lookups read only the first", handle->section,
                       first->second);
        }
        break;
      }
      case INI_ENTRY_KEYVALUE: {
        if (handle->section == nullptr) {
          findings.add(line, "key %s before the first section: lookups never reach it", handle->key);
          break;
        }
        const auto [first, fresh] = keys.emplace(folded(handle->key), line);
        if (!fresh) {
          findings.add(line, "key %s again in [%s], first at line %ld: lookups read only the first", handle->key,
                       handle->section, first->second);
        }
        break;
      }
      case INI_ENTRY_BAREVALUE:
        findings.add(line, "neither a header nor key = value: the reader skips it");
        break;
      default:
        break;
    }
  }
  source.finish_count();
  if (next == Next::failed) return out.finish(kFailure);
  return out.finish(findings.count > 0 ? kFailure : kSuccess);
}

}  // namespace inifile_tool
