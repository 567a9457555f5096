// Changes of every kind made to one file in one pass of the writer, so that
// a batch that sets keys, deletes keys and removes sections replaces the
// file once. Each segment of the batch (a run of set-mode changes, through
// the key batch, or one delete or removal, through the line rules) reads
// what the segment before it wrote and writes what the next one reads: the
// first reads the file itself, the last writes the new file that the pass
// commits, and those in between go through scratch copies beside the file,
// private to the call, made under the file's lock and gone before the
// commit. The live file is never replaced in between, so a crash leaves it
// with the old content or the new, and its scratch copies carry the
// temporary names that the next call removes as leftovers.
//
// Applying the segments one after another is what the calls one after
// another do, so every line comes out as they would leave it: a segment
// refused as a whole (every change of it refused on its line) leaves the
// content as it was, as a refused call leaves the file.
#pragma once

#include <stddef.h>

#include "line_rules.h"
#include "outcome.h"
#include "replace.h"

namespace inifile_detail {

class [[gnu::visibility("hidden")]] ChangeChain final : public FileChange {
 public:
  // `requests` are the batch's accepted changes in order; each pass stores
  // in `refused` whether each was refused on its line.
  ChangeChain(const Request* requests, size_t count, bool* refused);
  ~ChangeChain();
  ChangeChain(const ChangeChain&) = delete;
  ChangeChain& operator=(const ChangeChain&) = delete;

  // False when memory for the scratch copies' buffers is short.
  bool valid() const { return block_ != nullptr; }

  // done, refused (every change refused: the file stays as it was),
  // one_at_a_time (a key line outgrew the key batch's memory, or no memory
  // for one), or failed.
  Outcome rewrite(FileLines & lines, ByteSink & sink, const Place& place) override;
  const Request* appended() const override { return nullptr; }

 private:
  size_t segment_end(size_t start) const;
  [[nodiscard]] Outcome apply(size_t start, size_t end, FileLines & input, ByteSink & output);
  [[nodiscard]] Outcome copy_whole(int fd, ByteSink& sink);

  const Request* requests_;
  size_t count_;
  bool* refused_;
  char* block_;  // read buffer, window and write buffer for the scratch copies
};

}  // namespace inifile_detail
