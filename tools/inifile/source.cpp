#include "source.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "output.h"

namespace inifile_tool {

namespace {
// The reader opens a path; the system's name for our standard input lets it
// read a pipe or a redirected file the same way.
constexpr const char* kStandardInput = "/dev/stdin";
}  // namespace

bool Source::open(const char* file) {
  const bool standard_input = strcmp(file, "-") == 0;
  name_ = standard_input ? "(standard input)" : file;
  errno = 0;
  if (ini_open(&handle_, standard_input ? kStandardInput : file) != 0) {
    complain("%s: %s", name_, errno != 0 ? strerror(errno) : "cannot be read");
    return false;
  }
  // A folder opens like a file and fails only at the first read, which the
  // reader would report as an empty file.
  struct stat info;
  if (fstat(fileno(handle_->stream), &info) == 0 && S_ISDIR(info.st_mode)) {
    complain("%s: %s", name_, strerror(EISDIR));
    return false;
  }
  return true;
}

Next Source::next() {
  if (ini_next_entry(handle_) == 0) return Next::entry;
  if ((handle_->state & INI_STATE_EOF) == 0) {
    complain("%s: out of memory", name_);
    return Next::failed;
  }
  return failed_reading() ? Next::failed : Next::end;
}

bool Source::failed_reading() {
  if (handle_->stream == nullptr || !ferror(handle_->stream)) return false;
  complain("%s: read error", name_);
  return true;
}

void Source::count_lines(LineCounter::LongLineHandler on_long_line, void* context) {
  counter_.emplace(fileno(handle_->stream), on_long_line, context);
}

bool Source::numbered() {
  if (!counter_) count_lines();
  return counter_->numbered();
}

long Source::line() {
  if (!numbered()) return 0;
  const off_t offset = ftello(handle_->stream);
  return offset < 0 ? 0 : counter_->line_ending_at(offset);
}

void Source::finish_count() {
  if (counter_) counter_->finish();
}

void Source::report_cut() {
  const long number = line();
  if (kind() == INI_ENTRY_SECTION) {
    complain_at(name_, number,
                "the header [%s] stands on a line longer than %d bytes, which the reader cut",
                handle_->section, INI_LINE_SIZE - 1);
  } else {
    complain_at(name_, number, "the value of %s in [%s] is cut: its line is longer than %d bytes",
                handle_->key, handle_->section == nullptr ? "" : handle_->section,
                INI_LINE_SIZE - 1);
  }
}

}  // namespace inifile_tool
