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
    check::append_json_string(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

TEST(JsonText, PrintableKeepsEscapeSequencesFromTheTerminal) {
  EXPECT_EQ(check::printable("Local Zephrane"), "Local Zephrane");
  EXPECT_EQ(check::printable("\x1b]0;owned\x07"), "\\x1b]0;owned\\x07");
  EXPECT_EQ(check::printable("csi \xc2\x9b"
                             "2J"),
            "csi \\xc2\\x9b2J");
  EXPECT_EQ(check::printable("a\\x1b"), "a\\\\x1b");
  EXPECT_EQ(check::printable("Zürich"), "Zürich");
}

}  // namespace
