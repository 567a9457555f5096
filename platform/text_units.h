// Which bytes of a name or a path that others control may reach a terminal
// or a log as they are. One rule for every report of ours: printable is a
// well-formed UTF-8 character that is not a control; a control is C0, DEL
// or C1 (U+0080 to U+009F, which terminals obey as they do ESC); any other
// byte (a raw 0x9b, a cut or overlong sequence, a surrogate) is malformed,
// alone. Plain text handling, no system call.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

// One character of a text as the reports see it.
struct TextUnit {
  enum Kind { printable, control, malformed } kind;
  std::size_t length;  // bytes of the text it takes
  unsigned code;       // its code point; the byte itself when malformed
};

namespace text_units_detail {

// The length of the well-formed UTF-8 sequence at the start of `text`, or
// 0: no overlong forms, no surrogates, nothing beyond U+10FFFF.
inline std::size_t utf8_sequence(std::string_view text, unsigned& code) {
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

}  // namespace text_units_detail

// The unit at the start of a non-empty `text`.
inline TextUnit next_text_unit(std::string_view text) {
  const unsigned char lead = static_cast<unsigned char>(text.front());
  if (lead < 0x80) {
    return {lead < 0x20 || lead == 0x7F ? TextUnit::control : TextUnit::printable, 1, lead};
  }
  unsigned code = 0;
  const std::size_t length = text_units_detail::utf8_sequence(text, code);
  if (length == 0) return {TextUnit::malformed, 1, lead};
  return {code <= 0x9F ? TextUnit::control : TextUnit::printable, length, code};
}

}  // namespace platform
