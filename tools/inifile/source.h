// The file a read-only subcommand reads: the reader's handle over a path,
// or over standard input for "-", with the name its messages use and the
// line numbers of its entries.
#pragma once

#include <optional>

#include "inifile/inifile.h"
#include "line_counter.h"

namespace inifile_tool {

enum class Next { entry, end, failed };

class Source {
 public:
  Source() = default;
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // Opens `file`, or standard input for "-"; says why not on standard error.
  [[nodiscard]] bool open(const char* file);

  IniFile* handle() const { return handle_; }
  const char* name() const { return name_; }
  int kind() const { return handle_->state & INI_KIND_MASK; }
  bool cut() const { return ini_entry_cut(handle_) == 1; }

  // The next entry; a read error or a lack of memory is reported here.
  [[nodiscard]] Next next();
  // After a lookup that found nothing: true when that was a read error,
  // which is then reported.
  [[nodiscard]] bool failed_reading();

  // Numbers lines from here on; lint also hears of every long line, blank
  // and comment lines included, which yield no entry.
  void count_lines(LineCounter::LongLineHandler on_long_line = nullptr, void* context = nullptr);
  // The number of the current entry's line, 0 where the input cannot be
  // read a second time. Entries must be asked about in file order.
  long line();
  bool numbered();
  void finish_count();

  // Says on standard error that the current entry comes from a line the
  // reader cut, naming the line.
  void report_cut();

 private:
  IniFile* handle_ = nullptr;
  int opened_ = -1;  // the regular file a handle of ini_open_path reads, by its name in /dev/fd
  const char* name_ = "";
  std::optional<LineCounter> counter_;
};

}  // namespace inifile_tool
