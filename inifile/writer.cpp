// The key writer's entry point. One call sets or deletes one key, or removes
// one section, by streaming the file through a private temporary file in the
// same folder and renaming that over it. Only a regular file standing at the
// path itself is read: root runs it in folders that other accounts control,
// where a link or a FIFO is theirs to plant. The lock on the file is taken
// before the first byte is read and held until the rename, so concurrent
// calls take turns instead of overwriting each other's work; a lock that is
// not given up in time ends the call rather than stalling it.
//
// The layers below, from the top: replace.h (the replacement of a file),
// line_rules.h (what becomes of each line), file_lines.h (lines of any
// length), temp_file.h and file_lock.h (the new file and the lock), and
// file_io.h (descriptors and buffered output).
#include <errno.h>

#include "inifile/inifile.h"
#include "line_rules.h"
#include "outcome.h"
#include "replace.h"

namespace {

using inifile_detail::Outcome;
using inifile_detail::result_of;

// One call's change: its line rules, and the append to a file that cannot
// be read.
class OneChange final : public inifile_detail::FileChange {
 public:
  explicit OneChange(const inifile_detail::Request& request) : request_(request) {}
  Outcome rewrite(inifile_detail::FileLines& lines, inifile_detail::ByteSink& sink,
                  const inifile_detail::Place&) override {
    return inifile_detail::rewrite_lines(request_, lines, sink);
  }
  const inifile_detail::Request* appended() const override { return &request_; }

 private:
  const inifile_detail::Request& request_;
};

}  // namespace

extern "C" int ini_write_key(const char* section_name, const char* key_name, const char* new_value,
                             const char* path) {
  inifile_detail::Request request;
  inifile_detail::PathParts parts;
  if (section_name == nullptr || path == nullptr ||
      !inifile_detail::make_request(section_name, key_name, new_value, request) ||
      !inifile_detail::split_path(path, parts)) {
    return result_of(Outcome::refused);
  }
  OneChange change(request);
  return result_of(inifile_detail::write_file(change, parts));
}
