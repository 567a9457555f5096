// JSON strings and terminal text from names others control.
#include "check/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JsonText, EscapesWhatWouldEndOrBreakTheString) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\odbc", "\"C:\\\\odbc\""},
      {"a\nb\tc\rd", "\"a\\nb\\tc\\rd\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"\x1b[2J\x7f", "\"\\u001b[2J\\u007f\""},
      {"Zürich ✓ 😀", "\"Zürich ✓ 😀\""},
      {"line\xe2\x80\xa8sep", "\"line\\u2028sep\""},
      {"bad \xff byte", "\"bad \\ufffd byte\""},
      {"cut \xc3", "\"cut \\ufffd\""},
      {"overlong \xc0\xaf", "\"overlong \\ufffd\\ufffd\""},
      {"surrogate \xed\xa0\x80", "\"surrogate \\ufffd\\ufffd\\ufffd\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) {
    std::string out;
    // The function appends and adds the surrounding quotes itself, so out starts empty.
    check::append_json_string(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(JsonText, PrintableKeepsEscapeSequencesFromTheTerminal) {
  EXPECT_EQ(check::printable("Local Zephrane"), "Local Zephrane");
  EXPECT_EQ(check::printable("\x1b]0;owned\x07"), "\\x1b]0;owned\\x07");
  // The literal is split because a hex escape takes every hex digit that follows, and the 2 would
  // become part of it.
  EXPECT_EQ(check::printable("csi \xc2\x9b"
                             "2J"),
            "csi \\xc2\\x9b2J");
  // A backslash is doubled, so a name that spells out \x1b in plain letters cannot be taken for an
  // escaped ESC byte.
  EXPECT_EQ(check::printable("a\\x1b"), "a\\\\x1b");
  EXPECT_EQ(check::printable("Zürich"), "Zürich");
}

// Both reports judge a byte by the same rule; each input here is a kind of
// byte a hostile name can carry, with what the terminal text and the JSON
// string make of it.
TEST(JsonText, BothReportsEscapeEveryByteThatIsNotPrintableUtf8) {
  struct Case {
    const char* what;
    std::string in, text, json;
  };
  const Case cases[] = {
      {"plain ASCII", "Sales 2024", "Sales 2024", "\"Sales 2024\""},
      {"every C0 control", std::string("a\0\x01\x1f", 4), "a\\x00\\x01\\x1f",
       "\"a\\u0000\\u0001\\u001f\""},
      {"newline, tab and return", "a\nb\tc\r", "a\\x0ab\\x09c\\x0d", "\"a\\nb\\tc\\r\""},
      {"ESC starting a sequence", "\x1b[2J", "\\x1b[2J", "\"\\u001b[2J\""},
      {"DEL", "x\x7f", "x\\x7f", "\"x\\u007f\""},
      {"a raw 8-bit CSI",
       "evil\x9b"
       "2J",
       "evil\\x9b2J", "\"evil\\ufffd2J\""},
      {"a raw C1 byte of each end", "\x80z\x9f", "\\x80z\\x9f", "\"\\ufffdz\\ufffd\""},
      {"CSI encoded as UTF-8",
       "evil\xc2\x9b"
       "2J",
       "evil\\xc2\\x9b2J", "\"evil\\u009b2J\""},
      {"U+0080, the first C1", "\xc2\x80", "\\xc2\\x80", "\"\\u0080\""},
      {"U+00A0, just past C1, stands", "\xc2\xa0", "\xc2\xa0", "\"\xc2\xa0\""},
      {"a lone continuation byte", "a\xbf", "a\\xbf", "\"a\\ufffd\""},
      {"a byte no UTF-8 uses", "\xff\xfe", "\\xff\\xfe", "\"\\ufffd\\ufffd\""},
      {"a sequence cut by the end", "cut \xe2\x82", "cut \\xe2\\x82", "\"cut \\ufffd\\ufffd\""},
      {"a sequence cut by ASCII", "\xe2\x82x", "\\xe2\\x82x", "\"\\ufffd\\ufffdx\""},
      {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf", "\"\\ufffd\\ufffd\""},
      {"an overlong C1", "\xe0\x82\x9b", "\\xe0\\x82\\x9b", "\"\\ufffd\\ufffd\\ufffd\""},
      {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", "\"\\ufffd\\ufffd\\ufffd\""},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80",
       "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
      {"letters, signs and emoji stand", "Zürich ✓ 😀", "Zürich ✓ 😀", "\"Zürich ✓ 😀\""},
      {"a backslash", "C:\\odbc", "C:\\\\odbc", "\"C:\\\\odbc\""},
      {"a quote", "say \"hi\"", "say \"hi\"", "\"say \\\"hi\\\"\""},
      {"the line separator",
       "a\xe2\x80\xa8"
       "b",
       "a\xe2\x80\xa8"
       "b",
       "\"a\\u2028b\""},
  };
  for (const Case& c : cases) {
    // Names the row in a failure, since many of the inputs hold bytes that do not print.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(check::printable(c.in), c.text);
    // A new string for each row, because the function adds to what is already there.
    std::string json;
    check::append_json_string(json, c.in);
    EXPECT_EQ(json, c.json);
  }
}

}  // namespace
