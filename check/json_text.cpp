/*
 * Both renderings walk the text unit by unit: next_unit classifies what stands at the front, the
 * unit is copied or escaped, and its length is dropped from the view. Sharing that classification
 * keeps JSON and terminal output agreed on what is a control character or malformed. A unit must
 * be at least one byte long, or the loops would not end.
 */
#include "check/json_text.h"

#include <cstdio>

#include "platform/text_units.h"

namespace check {

namespace {

// Four digits reach U+FFFF; a higher code would need a surrogate pair and must not be passed here.
void append_escape(std::string& out, unsigned code) {
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04x", code);
  out += text;
}

using Unit = platform::TextUnit;

Unit next_unit(std::string_view text) { return platform::next_text_unit(text); }

bool is_plain(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  while (!text.empty()) {
    // Most of a name or a path is plain ASCII that stands as it is.
    std::size_t plain = 0;
    while (plain < text.size() && is_plain(static_cast<unsigned char>(text[plain]))) ++plain;
    out.append(text.substr(0, plain));
    text.remove_prefix(plain);
    if (text.empty()) break;
    const Unit unit = next_unit(text);
    // Tested ahead of unit.kind, so that newline, tab and carriage return get their short escapes.
    const char c = text.front();
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (unit.kind == Unit::control) {
      append_escape(out, unit.code);
    } else if (unit.kind == Unit::malformed) {
      append_escape(out, 0xFFFD);
    } else if (unit.code == 0x2028 || unit.code == 0x2029) {
      // Valid JSON, but they end a line in JavaScript.
      append_escape(out, unit.code);
    } else {
      out.append(text.substr(0, unit.length));
    }
    text.remove_prefix(unit.length);
  }
  out += '"';
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Unit unit = next_unit(text);
    const std::string_view bytes = text.substr(0, unit.length);
    if (unit.kind != Unit::printable) {
      // Escaped by byte, not by code: U+009B encoded as UTF-8 comes out as \xc2\x9b.
      for (const char byte : bytes) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned char>(byte));
        out += hex;
      }
    } else if (bytes == "\\") {
      out += "\\\\";  // so that a name's own "\x1b" is not taken for an escape
    } else {
      out.append(bytes);
    }
    text.remove_prefix(unit.length);
  }
  return out;
}

}  // namespace check
