// The line rules: what becomes of each line of the old file when one key is
// set or deleted, or one section removed. The rules are the writer's own,
// simpler than the reader's syntax in places: a key line starts at its first
// byte with the key, case ignored, before its first '='. Headers are found as
// the reader finds them: a target header is "[section_name]", letter case
// aside, followed by nothing but white space or a comment.
// Each line is carried over tidied (trailing white space dropped), changed or
// dropped, by the position the walk stands in; nothing here touches a file
// but through the line source and the sink it is given.
#pragma once

#include <stddef.h>

#include "bounded_text.h"
#include "file_io.h"
#include "file_lines.h"
#include "inifile/inifile.h"
#include "outcome.h"

namespace inifile_detail {

enum class Mode { set_key, delete_key, remove_section };

struct [[gnu::visibility("hidden")]] Request {
  const char* section_name;
  const char* key_name;  // null when no key line can match
  const char* new_value;
  const char* quote;  // written on both sides of new_value; "" for none
  bool value_leaves_run_open;
  Mode mode;
  BoundedText<INI_HEADER_SIZE> header;  // "[" section_name "]"
};

// Checks the arguments of one call and fills `request`; false when they must
// be refused (see write_rules.h).
[[nodiscard]] [[gnu::visibility("hidden")]] bool make_request(const char* section_name,
                                                              const char* key_name,
                                                              const char* new_value,
                                                              Request& request);

// The rules for one line, shared by the walk of one change below and the
// walk of many (key_batch.h). `end` is the line's size less its trailing
// white space, as trimmed_size gives it.
[[gnu::visibility("hidden")]] size_t trimmed_size(LineText& line);
// Whether the line is a header, by the reader's own test, so that the writer
// and the reader (and the driver managers, which end a name at its ']') agree
// on where every section starts: the line's first byte is '[', and ']' is its
// last byte that is not white space before its first unquoted ';' ("[Name]
// ; note" is a header), within the INI_LINE_SIZE - 1 bytes the reader reads
// of a line. The size of "[name]", or 0 when the line is no header.
[[gnu::visibility("hidden")]] size_t header_end(LineText& line);
inline bool is_header(LineText& line) {
  return line.size() > 0 && line.at(0) == '[' && header_end(line) > 0;
}
// The first '=' of the line, or `end`.
[[gnu::visibility("hidden")]] size_t first_equals(LineText& line, size_t end);
// Where the key part before `equals` ends, less its trailing white space.
[[gnu::visibility("hidden")]] size_t key_part_end(LineText& line, size_t equals);
// Whether the line is the header `header` ("[name]"), letter case aside.
[[gnu::visibility("hidden")]] bool is_header_line(LineText& line, const char* header,
                                                  size_t header_size);
// The line trimmed, and its newline.
[[gnu::visibility("hidden")]] void put_line(LineText& line, size_t end, ByteSink& sink);
// The replacement of a key line by `request`'s key and value: false, with
// nothing written, when the value would take the old line's comment into
// itself.
[[nodiscard]] [[gnu::visibility("hidden")]] bool put_replacement(const Request& request,
                                                                 LineText& line, size_t end,
                                                                 ByteSink& sink);
// A key line of its own, at the end of a section or of the file.
[[gnu::visibility("hidden")]] void put_key_line(const Request& request, ByteSink& sink);

enum class Position { outside, searching, inside, removing };

class [[gnu::visibility("hidden")]] Rewrite {
 public:
  Rewrite(const Request& request, ByteSink& sink) : request_(request), sink_(sink) {}

  void take(LineText & line);
  // What the end of the file adds: the key line not yet written, with its
  // section's header when the file has none.
  void finish();

  // Outside every target section lines are only trimmed, so a run of lines
  // that need no trimming goes over whole; the target's header ends a run.
  bool takes_runs() const { return position_ == Position::outside; }
  static bool is_target(const void* request, const char* line, size_t size);

  // Set when the key line could not be replaced so that it reads back; the
  // rewrite is then dropped and the file left as it was.
  bool refused() const { return refused_; }

 private:
  bool is_key_line(LineText & line, size_t end);
  void enter_target(LineText & line, size_t end);
  void take_key_line(LineText & line, size_t end);

  const Request& request_;
  ByteSink& sink_;
  Position position_ = Position::outside;
  bool key_handled_ = false;
  bool refused_ = false;
};

// Feeds every line of `source` through the rules into `sink`, and the end of
// the file after them: done, refused (the key line could not be replaced so
// that it reads back, and the file must stay as it was) or failed (a read
// error). The sink is not flushed.
[[nodiscard]] [[gnu::visibility("hidden")]] Outcome rewrite_lines(const Request& request,
                                                                  FileLines& source,
                                                                  ByteSink& sink);

}  // namespace inifile_detail
