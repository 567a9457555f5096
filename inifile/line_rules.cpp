#include "line_rules.h"

#include <string.h>

#include "ascii.h"
#include "write_rules.h"

namespace inifile_detail {

namespace {

constexpr size_t kMaxSectionName = INI_HEADER_SIZE - 3;  // "[" name "]" NUL

// The comment starts at the first ';' of the old value outside quotes,
// taking along the white space before it; `end` when there is none.
size_t comment_start(LineText& line, size_t value_start, size_t end) {
  char quote = '\0';
  for (size_t i = value_start; i < end; ++i) {
    const char byte = line.at(i);
    if (quote != '\0') {
      if (byte == quote) quote = '\0';
    } else if (byte == '"' || byte == '\'') {
      quote = byte;
    } else if (byte == ';') {
      size_t start = i;
      while (start > value_start && is_space(static_cast<unsigned char>(line.at(start - 1))))
        --start;
      return start;
    }
  }
  return end;
}

void put_quoted_value(const Request& request, ByteSink& sink) {
  sink.put(request.quote);
  sink.put(request.new_value);
  sink.put(request.quote);
}

}  // namespace

size_t trimmed_size(LineText& line) {
  size_t end = line.size();
  while (end > 0 && is_space(static_cast<unsigned char>(line.at(end - 1)))) --end;
  return end;
}

size_t first_equals(LineText& line, size_t end) {
  for (size_t i = 0; i < end; ++i) {
    if (line.at(i) == '=') return i;
  }
  return end;
}

size_t key_part_end(LineText& line, size_t equals) {
  while (equals > 0 && is_space(static_cast<unsigned char>(line.at(equals - 1)))) --equals;
  return equals;
}

// The reader stops a line's text at its first unquoted ';' (a quote runs to
// the same character or the end of the line) and reads no more than
// INI_LINE_SIZE - 1 bytes of it; the text before that, less trailing white
// space, is a header when it starts with '[' and ends with ']'.
size_t header_end(LineText& line) {
  const size_t read = line.size() < INI_LINE_SIZE - 1 ? line.size() : INI_LINE_SIZE - 1;
  if (read == 0 || line.at(0) != '[') return 0;
  size_t stop = read;
  char quote = '\0';
  for (size_t i = 1; i < read; ++i) {
    const char byte = line.at(i);
    if (quote != '\0') {
      if (byte == quote) quote = '\0';
    } else if (byte == '"' || byte == '\'') {
      quote = byte;
    } else if (byte == ';') {
      stop = i;
      break;
    }
  }
  while (stop > 1 && is_space(static_cast<unsigned char>(line.at(stop - 1)))) --stop;
  return stop > 1 && line.at(stop - 1) == ']' ? stop : 0;
}

bool is_header_line(LineText& line, const char* header, size_t header_size) {
  if (line.size() < header_size || header_end(line) != header_size) return false;
  for (size_t i = 0; i < header_size; ++i) {
    if (!same_letter(line.at(i), header[i])) return false;
  }
  return true;
}

void put_line(LineText& line, size_t end, ByteSink& sink) {
  line.copy(0, end, sink);
  sink.put('\n');
}

// The caller's key, the old spacing around '=', the new value and the old
// line's comment. A value that leaves a quoted run open would take the
// comment into itself, and dropping the comment would lose what someone
// wrote there, so such a value is refused on this line only.
bool put_replacement(const Request& request, LineText& line, size_t end, ByteSink& sink) {
  const size_t equals = first_equals(line, end);
  size_t value_start = equals + 1;
  while (value_start < end && is_space(static_cast<unsigned char>(line.at(value_start))))
    ++value_start;
  const size_t comment = comment_start(line, value_start, end);
  if (comment < end && request.value_leaves_run_open) return false;
  sink.put(request.key_name);
  line.copy(key_part_end(line, equals), equals + 1, sink);
  line.copy(equals + 1, value_start, sink);
  put_quoted_value(request, sink);
  line.copy(comment, end, sink);
  sink.put('\n');
  return true;
}

// Quoted as a replacement is: the value must read back wherever it goes.
void put_key_line(const Request& request, ByteSink& sink) {
  sink.put(request.key_name);
  sink.put(" = ");
  put_quoted_value(request, sink);
  sink.put('\n');
}

// The header may be written in every mode, so its name is checked in every
// mode; the key and the value only where they are written. A delete only
// compares its key with the lines it meets, and refusing an odd one there
// would only keep a caller from cleaning up a line someone else wrote.
bool make_request(const char* section_name, const char* key_name, const char* new_value,
                  Request& request) {
  if (strlen(section_name) > kMaxSectionName || !section_name_writable(section_name)) return false;
  request.quote = "";
  request.value_leaves_run_open = false;
  if (key_name != nullptr && new_value != nullptr) {
    const ValueQuote quote = quote_for(new_value);
    if (!key_name_writable(key_name) || holds_line_break(new_value) ||
        quote == ValueQuote::impossible)
      return false;
    request.quote = quote_text(quote);
    request.value_leaves_run_open = quote == ValueQuote::none && leaves_run_open(new_value);
  }
  request.section_name = section_name;
  request.key_name = key_name;
  request.new_value = new_value;
  if (key_name == nullptr) {
    // A value without a key names nothing to set; it is taken as a delete of
    // a key that no line can match, so the file is only tidied.
    request.mode = new_value == nullptr ? Mode::remove_section : Mode::delete_key;
  } else {
    request.mode = new_value != nullptr ? Mode::set_key : Mode::delete_key;
  }
  return request.header.append("[") && request.header.append(section_name) &&
         request.header.append("]");
}

void Rewrite::take(LineText& line) {
  const size_t end = trimmed_size(line);
  if (position_ == Position::searching && is_key_line(line, end)) {
    take_key_line(line, end);
    return;
  }
  const bool header = is_header(line);
  switch (position_) {
    case Position::outside:
      if (header && is_header_line(line, request_.header.c_str(), request_.header.size())) {
        enter_target(line, end);
      } else {
        put_line(line, end, sink_);
      }
      break;
    case Position::searching:
      if (header) {
        if (request_.mode == Mode::set_key) put_key_line(request_, sink_);
        sink_.put('\n');
        put_line(line, end, sink_);
        position_ = Position::outside;
        key_handled_ = true;
      } else if (end > 0) {
        put_line(line, end, sink_);
      }
      break;
    case Position::inside:
      if (header) {
        sink_.put('\n');
        put_line(line, end, sink_);
        position_ = Position::outside;
      } else if (end > 0) {
        put_line(line, end, sink_);
      }
      break;
    case Position::removing:
      if (header) {
        put_line(line, end, sink_);
        position_ = Position::outside;
      }
      break;
  }
}

void Rewrite::finish() {
  if (key_handled_ || request_.mode != Mode::set_key) return;
  if (position_ == Position::outside) {
    sink_.put("\n");
    sink_.put(request_.header.c_str(), request_.header.size());
    sink_.put('\n');
  }
  put_key_line(request_, sink_);
}

bool Rewrite::is_target(const void* request, const char* line, size_t size) {
  const Request& target = *static_cast<const Request*>(request);
  LineText text(-1, nullptr);
  text.set_resident(line, size);
  return is_header_line(text, target.header.c_str(), target.header.size());
}

bool Rewrite::is_key_line(LineText& line, size_t end) {
  const char* key = request_.key_name;
  if (end == 0 || key == nullptr || key[0] == '\0' || !same_letter(line.at(0), key[0]))
    return false;
  const size_t equals = first_equals(line, end);
  if (equals == end) return false;
  const size_t key_end = key_part_end(line, equals);
  if (key_end != strlen(key)) return false;
  for (size_t i = 1; i < key_end; ++i) {
    if (!same_letter(line.at(i), key[i])) return false;
  }
  return true;
}

void Rewrite::enter_target(LineText& line, size_t end) {
  if (request_.mode == Mode::remove_section) {
    position_ = Position::removing;
    key_handled_ = true;
    return;
  }
  put_line(line, end, sink_);
  position_ = key_handled_ ? Position::inside : Position::searching;
}

void Rewrite::take_key_line(LineText& line, size_t end) {
  if (request_.mode == Mode::set_key && !put_replacement(request_, line, end, sink_))
    refused_ = true;
  position_ = Position::inside;
  key_handled_ = true;
}

Outcome rewrite_lines(const Request& request, FileLines& source, ByteSink& sink) {
  Rewrite rewrite(request, sink);
  for (;;) {
    if (rewrite.takes_runs()) {
      const Run run = source.take_plain_run(&Rewrite::is_target, &request);
      sink.put_run(run.bytes, run.size);
    }
    const NextLine next = source.next();
    if (next == NextLine::error) return Outcome::failed;
    if (next == NextLine::end) break;
    rewrite.take(source.text());
    if (rewrite.refused()) return Outcome::refused;
    if (source.text().failed()) return Outcome::failed;
  }
  rewrite.finish();
  return Outcome::done;
}

}  // namespace inifile_detail
