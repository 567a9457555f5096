// The walk of many set-mode changes at once: the same line rules as one
// call (line_rules.h), applied in one pass so that the file ends exactly as
// the calls one after another would leave it. What makes that possible is
// that each call touches only the sections of its own name, the blank lines
// and the key lines there, and the end of the file:
//
// - Changes are grouped by section name, and within a section by key, case
//   ignored. A section is entered where a call for it would enter it (its
//   first header, and each later one reached from outside it); the header
//   that ends it gets the empty line before it, and the first one gets the
//   keys it lacked, in the order of their first change.
// - Several changes of one key go to one line in turn, in memory, each
//   reading the line the one before it left (trimmed, as the next call's
//   read would find it), so spacing, comments and refusals come out as they
//   would call by call. The line a change writes keeps trailing white space
//   from its value only when no change after it goes through, as no later
//   call then reads and trims it.
// - A change refused on its line leaves the file as it was; a section whose
//   every change is refused is therefore not tidied at all. When that cannot
//   be known before the walk (every change of a section has a value that
//   leaves a quote open), a first walk that writes nothing finds out.
// - Sections the file lacks are added at its end, in the order of their first
//   change, with their keys.
//
// The batch never appends to a file it cannot read, and gives up on a key
// line whose changes do not fit its memory: the caller then goes one change
// at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "file_io.h"
#include "file_lines.h"
#include "line_rules.h"
#include "outcome.h"

namespace inifile_detail {

class [[gnu::visibility("hidden")]] KeyBatch {
 public:
  KeyBatch() = default;
  KeyBatch(const KeyBatch&) = delete;
  KeyBatch& operator=(const KeyBatch&) = delete;
  ~KeyBatch();

  // Room for `capacity` changes; false when memory is short (errno ENOMEM).
  [[nodiscard]] bool reserve(size_t capacity);
  // A set-mode request that make_request accepted; changes are kept in the
  // order they are added.
  void add(const Request& request);
  size_t size() const { return count_; }

  // Rewrites the file from `lines` into `sink`: done when at least one change
  // goes through, refused when every one was refused (the file must stay as
  // it was), one_at_a_time when a key line outgrew the batch's memory, or
  // failed on a read error.
  [[nodiscard]] Outcome rewrite(FileLines & lines, ByteSink & sink);
  // After rewrite: whether change `index` was refused on its line.
  bool refused(size_t index) const;

 private:
  struct Change;
  struct Key;
  struct Section;
  enum class Where { outside, first, later };

  uint32_t find_or_add_section(uint32_t change);
  uint32_t find_or_add_key(uint32_t section, uint32_t change);
  uint32_t find_section(LineText & line) const;
  static bool is_target(const void* batch, const char* line, size_t size);
  uint32_t find_key(uint32_t section, LineText & line, size_t end) const;

  [[nodiscard]] Outcome walk(FileLines & lines, ByteSink & sink);
  void take(LineText & line);
  void enter(uint32_t section);
  void put_missing_keys(uint32_t section);
  void finish();
  void put_key(uint32_t key, LineText * line, size_t end);
  bool trimmed_later(uint32_t change) const;
  bool decide_tidied();
  void start_over();

  Change* changes_ = nullptr;
  Key* keys_ = nullptr;
  Section* sections_ = nullptr;
  uint32_t* section_table_ = nullptr;  // open addressing: index + 1, 0 when free
  uint32_t* key_table_ = nullptr;
  char* memory_ = nullptr;  // two lines being changed in turn
  size_t capacity_ = 0;
  size_t table_mask_ = 0;
  size_t count_ = 0;
  size_t key_count_ = 0;
  size_t section_count_ = 0;

  ByteSink* sink_ = nullptr;
  Where where_ = Where::outside;
  uint32_t current_ = 0;
  uint32_t last_success_ = 0;  // the last change that goes through
  bool too_long_ = false;
};

}  // namespace inifile_detail
