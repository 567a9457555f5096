#include "check/json_text.h"

#include <cstdio>

namespace check {

namespace {

void append_escape(std::string& out, unsigned code) {
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04x", code);
  out += text;
}

// The length of the well-formed UTF-8 sequence at the start of `text`, or
// 0: no overlong forms, no surrogates, nothing beyond U+10FFFF.
std::size_t utf8_sequence(std::string_view text, unsigned& code) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(0);
  std::size_t length;
  unsigned minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i) & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// One character of a name or a path as the reports see it.
struct Unit {
  enum Kind { printable, control, malformed } kind;
  std::size_t length;  // bytes of the text it takes
  unsigned code;       // its code point; the byte itself when malformed
};

// The one rule both reports follow: printable is a well-formed UTF-8
// character that is not a control; a control is C0, DEL or C1 (U+0080 to
// U+009F, which terminals obey as they do ESC); any other byte (a raw 0x9b,
// a cut or overlong sequence, a surrogate) is malformed, alone.
Unit next_unit(std::string_view text) {
  const unsigned char lead = static_cast<unsigned char>(text.front());
  if (lead < 0x80) {
    return {lead < 0x20 || lead == 0x7F ? Unit::control : Unit::printable, 1, lead};
  }
  unsigned code = 0;
  const std::size_t length = utf8_sequence(text, code);
  if (length == 0) return {Unit::malformed, 1, lead};
  return {code <= 0x9F ? Unit::control : Unit::printable, length, code};
}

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
