// What the key writer may put into a file: the names and values that the
// reader, and the driver managers that read the same files, will find again
// as written. Every check is made before the file is touched, so a refused
// call changes nothing. The reader's syntax is the yardstick: whatever this
// file lets through must come back from ini_get_string byte for byte, apart
// from the two cases the header names (blanks at either end of a value, and
// one pair of quotes around a value without ';').
#pragma once

#include <string.h>

#include "ascii.h"

namespace inifile_detail {

constexpr char kDoubleQuote = '"';
constexpr char kApostrophe = '\'';

inline bool is_quote(char c) { return c == kDoubleQuote || c == kApostrophe; }

// A newline ends a line for every reader; iODBC also ends one at a lone
// carriage return, so either would let a caller's text start lines of its
// own (a whole data source, say).
inline bool breaks_line(char c) { return c == '\n' || c == '\r'; }

inline bool holds_line_break(const char* text) { return strpbrk(text, "\n\r") != nullptr; }

// A section name goes between '[' and ']'. The driver managers end the name
// at its first ']', where this reader takes it up to the last, and an
// unquoted ';' turns the header into a comment, so neither may stand in it.
inline bool section_name_writable(const char* name) { return strpbrk(name, "\n\r];") == nullptr; }

// A key is what the reader finds before the first unquoted '=' of a line, cut
// at any ';', less its trailing white space. A key holding '=', ';' or a
// quote (which would hide the '=' that follows), one that starts with '['
// (the line could read as a header), one with white space at either end
// (trimmed by the reader, or by the driver managers) and an empty one could
// never be found again.
inline bool key_name_writable(const char* key) {
  const size_t size = strlen(key);
  if (size == 0 || key[0] == '[' || is_space(static_cast<unsigned char>(key[0])) ||
      is_space(static_cast<unsigned char>(key[size - 1])))
    return false;
  return strpbrk(key, "\n\r=;\"'") == nullptr;
}

// The quote a value is written in: none unless it holds a ';', which would
// otherwise start a comment; a double quote unless the value holds one
// itself, since a quoted run ends at the first byte equal to its quote.
enum class ValueQuote { none, double_quote, apostrophe, impossible };

inline ValueQuote quote_for(const char* value) {
  if (strchr(value, ';') == nullptr) return ValueQuote::none;
  const bool has_double = strchr(value, kDoubleQuote) != nullptr;
  const bool has_apostrophe = strchr(value, kApostrophe) != nullptr;
  if (!has_double) return ValueQuote::double_quote;
  if (!has_apostrophe) return ValueQuote::apostrophe;
  return ValueQuote::impossible;
}

inline const char* quote_text(ValueQuote quote) {
  switch (quote) {
    case ValueQuote::double_quote: return "\"";
    case ValueQuote::apostrophe: return "'";
    case ValueQuote::none:
    case ValueQuote::impossible: break;
  }
  return "";
}

// Whether an unquoted value ends inside a quoted run by the reader's rules:
// a quote opens a run that only the same character closes. Such a value
// swallows whatever follows it on its line, an old comment included.
inline bool leaves_run_open(const char* value) {
  char open = '\0';
  for (; *value != '\0'; ++value) {
    if (open != '\0') {
      if (*value == open) open = '\0';
    } else if (is_quote(*value)) {
      open = *value;
    }
  }
  return open != '\0';
}

}  // namespace inifile_detail
