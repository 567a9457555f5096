// get, sections, keys and list: the reader's view of a file, printed. A
// value the reader cut is never printed as if it were whole: get refuses it,
// and the listings print what the reader holds but say so and end with
// kCutLine.
#include <string.h>

#include "commands.h"
#include "output.h"
#include "source.h"

namespace inifile_tool {

namespace {

// A header's name kept until the next entry shows whether its section is
// empty. The reader's line buffer bounds every name, so one always fits.
class HeldName {
 public:
  [[nodiscard]] bool hold(const char* name) {
    const size_t size = strlen(name);
    if (size >= sizeof text_) return false;
    memcpy(text_, name, size + 1);
    return true;
  }
  const char* text() const { return text_; }

 private:
  char text_[INI_LINE_SIZE] = "";
};

// Tells of an entry the reader cut at its line limit; true when it was cut.
bool report_if_cut(Source& source) {
  if (!source.cut()) return false;
  source.report_cut();
  return true;
}

// The status after a listing: a read failure outranks a cut line.
int listing_status(Next last, bool any_cut) {
  if (last == Next::failed) return kFailure;
  return any_cut ? kCutLine : kSuccess;
}

}  // namespace

int get(const ReadOptions& options, const char* file, const char* section, const char* key) {
  Source source;
  if (!source.open(file)) return kFailure;
  const char* value = nullptr;
  if (ini_get_string(source.handle(), section, key, &value) != 0) {
    (void)source.failed_reading();
    return kFailure;
  }
  if (source.cut()) {
    source.report_cut();
    return kCutLine;
  }
  Output out(options.null_terminated);
  out.last_field(value);
  return out.finish(kSuccess);
}

int sections(const ReadOptions& options, const char* file) {
  Source source;
  if (!source.open(file)) return kFailure;
  Output out(options.null_terminated);
  bool any_cut = false;
  Next next;
  while ((next = source.next()) == Next::entry) {
    if (source.kind() != INI_ENTRY_SECTION) continue;
    any_cut = report_if_cut(source) || any_cut;
    out.last_field(source.handle()->section);
  }
  return out.finish(listing_status(next, any_cut));
}

// The keys of the first section of that name, the one get reads from.
int keys(const ReadOptions& options, const char* file, const char* section) {
  Source source;
  if (!source.open(file)) return kFailure;
  if (ini_find(source.handle(), section, nullptr) != 0) {
    (void)source.failed_reading();
    return kFailure;
  }
  Output out(options.null_terminated);
  bool any_cut = false;
  Next next;
  while ((next = source.next()) == Next::entry && source.kind() != INI_ENTRY_SECTION) {
    if (source.kind() != INI_ENTRY_KEYVALUE) continue;
    any_cut = report_if_cut(source) || any_cut;
    out.last_field(source.handle()->key);
  }
  return out.finish(listing_status(next, any_cut));
}

// Every key = value entry as section, key and value; a section without any
// as its name alone (under --null, with an empty key and value, since no
// entry has an empty key). Entries before the first header have an empty
// section; bare values, which no lookup finds, are left to lint.
int list(const ReadOptions& options, const char* file) {
  Source source;
  if (!source.open(file)) return kFailure;
  Output out(options.null_terminated);
  HeldName empty_section;
  bool section_is_empty = false;
  const auto print_empty_section = [&] {
    if (!section_is_empty) return;
    if (options.null_terminated) {
      out.field(empty_section.text());
      out.field("");
      out.last_field("");
    } else {
      out.last_field(empty_section.text());
    }
    section_is_empty = false;
  };
  bool any_cut = false;
  Next next;
  while ((next = source.next()) == Next::entry) {
    const IniFile* handle = source.handle();
    const int kind = source.kind();
    if (kind == INI_ENTRY_BAREVALUE) continue;
    any_cut = report_if_cut(source) || any_cut;
    if (kind == INI_ENTRY_SECTION) {
      print_empty_section();
      section_is_empty = empty_section.hold(handle->section);
      continue;
    }
    section_is_empty = false;
    out.field(handle->section == nullptr ? "" : handle->section);
    out.field(handle->key);
    out.last_field(handle->value);
  }
  print_empty_section();
  return out.finish(listing_status(next, any_cut));
}

}  // namespace inifile_tool
