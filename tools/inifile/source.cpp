#include "source.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "output.h"

namespace inifile_tool {

namespace {
// The reader opens a path; the system's name for our standard input lets it
// read a pipe or a redirected file the same way.
constexpr const char* kStandardInput = "/dev/stdin";
}  // namespace

// A regular file is read on a handle of ini_open_path through the name of a
// descriptor opened here, so that the reader, the line counter and the
// checks below all see the one file that was opened. Anything else (a pipe
// given by name, a device) is read as standard input is, on a stream, and
// a folder is refused, since the reader would take it for an empty file.
bool Source::open(const char* file) {
  const bool standard_input = strcmp(file, "-") == 0;
  name_ = standard_input ? "(standard input)" : file;
  if (!standard_input) {
    opened_ = ::open(file, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat info;
    if (opened_ < 0 || fstat(opened_, &info) != 0) {
      complain("%s: %s", name_, strerror(errno));
      return false;
    }
    if (S_ISDIR(info.st_mode)) {
      complain("%s: %s", name_, strerror(EISDIR));
      return false;
    }
    if (S_ISREG(info.st_mode)) {
      char name[32];
      snprintf(name, sizeof name, "/dev/fd/%d", opened_);
      errno = 0;
      if (ini_open_path(&handle_, name) != 0) {
        complain("%s: %s", name_, errno != 0 ? strerror(errno) : "cannot be read");
        return false;
      }
      return true;
    }
    ::close(opened_);
    opened_ = -1;
  }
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

Source::~Source() {
  ini_close(handle_);
  if (opened_ >= 0) ::close(opened_);
}

Next Source::next() {
  if (ini_next_entry(handle_) == 0) return Next::entry;
  if ((handle_->state & INI_STATE_EOF) == 0) {
    complain("%s: out of memory", name_);
    return Next::failed;
  }
  return failed_reading() ? Next::failed : Next::end;
}

// A handle without a stream says through errno why its last read ended:
// 0 at the end of the file, ENOENT for a lookup that found nothing.
bool Source::failed_reading() {
  const bool failed =
      handle_->stream != nullptr ? ferror(handle_->stream) != 0 : errno != 0 && errno != ENOENT;
  if (!failed) return false;
  complain("%s: read error", name_);
  return true;
}

void Source::count_lines(LineCounter::LongLineHandler on_long_line, void* context) {
  counter_.emplace(handle_->stream != nullptr ? fileno(handle_->stream) : opened_, on_long_line,
                   context);
}

bool Source::numbered() {
  if (!counter_) count_lines();
  return counter_->numbered();
}

long Source::line() {
  if (!numbered()) return 0;
  const long offset = ini_tell(handle_);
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
