// The file syntax, one line of text against the entry it yields.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "reader_support.h"

namespace inifile_test {
namespace {

using namespace std::string_literals;

constexpr int kNoEntry = -1;
const std::string null = "(null)";

struct SyntaxCase {
  std::string text;
  Entry expected;  // kind kNoEntry: the file yields no entry at all
};

void PrintTo(const SyntaxCase& row, std::ostream* out) {
  *out << "line \"";
  for (unsigned char c : row.text) {
    if (c >= 0x20 && c < 0x7f) *out << c;
    else *out << "\\x" << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
  }
  *out << "\"";
}

Entry none() { return {kNoEntry, null, null, null}; }
Entry header(std::string name) { return {INI_ENTRY_SECTION, name, null, null}; }
Entry pair(std::string key, std::string value) { return {INI_ENTRY_KEYVALUE, null, key, value}; }
Entry bare(std::string value) { return {INI_ENTRY_BAREVALUE, null, null, value}; }

const SyntaxCase kCases[] = {
    // Lines without entries.
    {"", none()},
    {"\n", none()},
    {"  \t\v\f\r\n", none()},
    {"; note = 1\n", none()},
    {"   ; indented note\n", none()},
    {";[Section]\n", none()},
    {"= value\n", none()},
    {" \t = value\n", none()},
    {"\0key = value\n"s, none()},

    // Comments and quoted runs.
    {"key = value ; note\n", pair("key", "value")},
    {"key = 'a;b' ; note\n", pair("key", "a;b")},
    {"key = \"a;b\" ; note\n", pair("key", "a;b")},
    {"key = 'a;b\n", pair("key", "'a;b")},
    {"it's = x\n", bare("it's = x")},
    {"ke\"y = v\n", bare("ke\"y = v")},
    {"key = 'it\"s' ; a quote of the other kind is plain text\n", pair("key", "it\"s")},
    {"k ; x=1\n", bare("k")},
    {"a=1;b=2\n", pair("a", "1")},

    // The first unquoted '=' separates; the split table below has more.
    {"a = b = c\n", pair("a", "b = c")},
    {"key = 'x=y'\n", pair("key", "x=y")},
    {"'a=b' = c\n", pair("'a=b'", "c")},

    // Keys and values.
    {"key =\n", pair("key", "")},
    {"key=value", pair("key", "value")},
    {"   key = v\n", pair("   key", "v")},
    {"key\t=\tvalue\r\n", pair("key", "value")},
    {"key = value \v\f\n", pair("key", "value")},
    {"key = v\0ignored = 1\n"s, pair("key", "v")},
    {"key = \xa0x\xa0\n", pair("key", "\xa0x\xa0")},

    // Unquoting: one matching pair around the whole value.
    {"key = '\n", pair("key", "")},
    {"key = \"\"\n", pair("key", "")},
    {"key = 'abc\"\n", pair("key", "'abc\"")},
    {"key = \"a\" b \"c\"\n", pair("key", "a\" b \"c")},
    {"key = x 'y'\n", pair("key", "x 'y'")},
    {"\"bare text\"\n", bare("bare text")},
    {"key = ' padded '\n", pair("key", " padded ")},

    // Headers.
    {"[Main]\n", header("Main")},
    {"[ Main ]\n", header(" Main ")},
    {"[x=1]\n", header("x=1")},
    {"[]\n", header("")},
    {"[x] ; note\n", header("x")},
    {"[\"a;b\"]\n", header("\"a;b\"")},
    {"[a] x]\n", header("a] x")},
    {"[x]  \t\r\n", header("x")},
    {"  [x]\n", bare("[x]")},
    {"[a;b]\n", bare("[a")},
    {"[a] = b\n", pair("[a]", "b")},
    {"[x\n", bare("[x")},
};

class SyntaxTest : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(SyntaxTest, LineYieldsItsEntry) {
  const SyntaxCase& row = GetParam();
  OpenFile file(write_scratch_file(row.text));
  ASSERT_NE(file.get(), nullptr);

  if (row.expected.kind == kNoEntry) {
    EXPECT_EQ(ini_next_entry(file.get()), -1);
    EXPECT_EQ(file->state, INI_STATE_OPEN | INI_STATE_EOF);
    return;
  }
  ASSERT_EQ(ini_next_entry(file.get()), 0);
  EXPECT_EQ(current_entry(file.get()), row.expected);
  EXPECT_EQ(file->state & ~INI_KIND_MASK, INI_STATE_OPEN);

  // Key and value are views into the one line buffer, not copies.
  const char* line_end = file->line + INI_LINE_SIZE;
  for (const char* view : {file->key, file->value}) {
    if (view != nullptr) {
      EXPECT_GE(view, file->line);
      EXPECT_LT(view, line_end);
    }
  }
  EXPECT_EQ(ini_next_entry(file.get()), -1) << "one line, one entry";
}

INSTANTIATE_TEST_SUITE_P(Lines, SyntaxTest, ::testing::ValuesIn(kCases));

// A key = value entry reports the header read last; a header replaces it.
TEST(SyntaxSections, EntriesCarryTheHeaderReadLast) {
  OpenFile file(write_scratch_file("before = 0\n[One]\na = 1\n\n; note\nbare\n[Two]\nb = 2\n"));
  std::vector<Entry> entries;
  while (ini_next_entry(file.get()) == 0) entries.push_back(current_entry(file.get()));
  const std::vector<Entry> expected = {
      {INI_ENTRY_KEYVALUE, null, "before", "0"}, {INI_ENTRY_SECTION, "One", null, null},
      {INI_ENTRY_KEYVALUE, "One", "a", "1"},     {INI_ENTRY_BAREVALUE, "One", null, "bare"},
      {INI_ENTRY_SECTION, "Two", null, null},    {INI_ENTRY_KEYVALUE, "Two", "b", "2"},
  };
  EXPECT_EQ(entries, expected);
}

}  // namespace
}  // namespace inifile_test
