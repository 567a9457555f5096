// JSON strings from bytes that others control. Names and paths come from
// configuration files any account may write, so nothing in them may end
// the string early, start a line of its own or carry bytes that are not
// UTF-8: quotes and backslashes are escaped, control characters (C0, DEL,
// C1) and U+2028/U+2029 written as \u escapes, and every byte that is not
// part of a well-formed UTF-8 sequence replaced by U+FFFD. Which bytes are
// controls and which malformed is the same rule as printable()'s.
#pragma once

#include <string>
#include <string_view>

namespace check {

// Appends `text` as one JSON string, quotes included.
void append_json_string(std::string& out, std::string_view text);

// `text` for a terminal: every byte that is not part of a printable UTF-8
// character as \xHH, that is the control characters (C0, DEL, and C1 raw
// or encoded as UTF-8) and every byte of malformed UTF-8; a backslash
// doubled. No escape sequence in a name reaches the terminal, and the text
// is well-formed UTF-8 whatever the files hold.
[[nodiscard]] std::string printable(std::string_view text);

}  // namespace check
