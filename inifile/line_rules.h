// The line rules: what becomes of each line of the old file when one key is
// set or deleted, or one section removed. The rules are the writer's own,
// simpler than the reader's syntax in places: a target header is a line that
// is exactly "[section_name]" apart from trailing white space, and a key line
// starts at its first byte with the key, case ignored, before its first '='.
// Each line is carried over tidied (trailing white space dropped), changed or
// dropped, by the position the walk stands in; nothing here touches a file
// but through the line source and the sink it is given.
#pragma once

#include <stddef.h>

#include "bounded_text.h"
#include "file_io.h"
#include "inifile/inifile.h"
#include "file_lines.h"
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
[[nodiscard]] [[gnu::visibility("hidden")]] bool make_request(const char* section_name, const char* key_name, const char* new_value,
                                Request& request);

enum class Position { outside, searching, inside, removing };

class [[gnu::visibility("hidden")]] Rewrite {
 public:
  Rewrite(const Request& request, ByteSink& sink) : request_(request), sink_(sink) {}

  void take(LineText& line);
  // What the end of the file adds: the key line not yet written, with its
  // section's header when the file has none.
  void finish();

  // Set when the key line could not be replaced so that it reads back; the
  // rewrite is then dropped and the file left as it was.
  bool refused() const { return refused_; }

 private:
  bool is_key_line(LineText& line, size_t end);
  bool is_target_header(LineText& line, size_t end);
  void enter_target(LineText& line, size_t end);
  void take_key_line(LineText& line, size_t end);
  void put_line(LineText& line, size_t end);
  void put_quoted_value();
  void put_replacement(LineText& line, size_t end);
  void put_key_line();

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
[[nodiscard]] [[gnu::visibility("hidden")]] Outcome rewrite_lines(const Request& request, FileLines& source, ByteSink& sink);

}  // namespace inifile_detail
