// The byte classes and the case-blind compares that the reader and the writer
// share. The syntax is defined on bytes, the C locale's way, whatever locale
// the calling program has set, so none of these asks <ctype.h>.
#pragma once

namespace inifile_detail {

// White space as the C locale's isspace has it: space, and tab to carriage
// return (0x09-0x0D).
constexpr bool is_space(unsigned char byte) {
  return byte == ' ' || (byte >= '\t' && byte <= '\r');
}

constexpr unsigned char ascii_upper(unsigned char byte) {
  return (byte >= 'a' && byte <= 'z') ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

// Two bytes that are the same ASCII letter in either case, or the same byte.
constexpr bool same_letter(char a, char b) {
  return ascii_upper(static_cast<unsigned char>(a)) == ascii_upper(static_cast<unsigned char>(b));
}

// Whole NUL-terminated names, ASCII letters without regard to case, as
// strcasecmp compares them in the C locale.
constexpr bool same_name(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (!same_letter(*a, *b)) return false;
    if (*a == '\0') return true;
  }
}

}  // namespace inifile_detail
