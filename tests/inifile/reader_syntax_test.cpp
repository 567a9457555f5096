// The file syntax, one line of text against the entry it yields.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "driver_managers.h"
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
    if (c >= 0x20 && c < 0x7f)
      *out << c;
    else
      *out << "\\x"
           << "0123456789abcdef"[c >> 4] << "0123456789abcdef"[c & 15];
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

// The split table: where '=' and ';' divide a line, for this reader and for
// the two driver managers that read the same files, as measured with their
// own libraries. All three split at the first '=' outside quotes; the
// driver managers keep quotes and, unixODBC always and iODBC unless a blank
// stands before it, a ';' as part of the value.
struct SplitCase {
  std::string line;
  std::string key;
  std::string value;           // what this reader gives
  std::string unixodbc_value;  // kAbsent: the key is not found there
  std::string iodbc_value;
};

void PrintTo(const SplitCase& row, std::ostream* out) { *out << "line \"" << row.line << "\""; }

const std::string kAbsent = driver_managers::kAbsent;

const SplitCase kSplitCases[] = {
    // Several '=': the first splits, the rest belong to the value.
    {"Opt = k=v=w", "Opt", "k=v=w", "k=v=w", "k=v=w"},
    {"a = b = c", "a", "b = c", "b = c", "b = c"},
    {"Key=a=b", "Key", "a=b", "a=b", "a=b"},
    {"Key == v", "Key", "= v", "= v", "= v"},
    {"Init = SET a=1, b=2", "Init", "SET a=1, b=2", "SET a=1, b=2", "SET a=1, b=2"},
    {"Key = x=1;y=2", "Key", "x=1", "x=1;y=2", "x=1;y=2"},
    // The line is scanned a block of bytes at a time: '=' in several blocks.
    {"k = 0123456789abcdef=ghi", "k", "0123456789abcdef=ghi", "0123456789abcdef=ghi",
     "0123456789abcdef=ghi"},
    {"a_key_longer_than_one_block = v=w", "a_key_longer_than_one_block", "v=w", "v=w", "v=w"},
    {"k = 'q' 0123456789abcdef = z", "k", "'q' 0123456789abcdef = z", "'q' 0123456789abcdef = z",
     "'q' 0123456789abcdef = z"},
    {"k = 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef=ghi", "k",
     "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef=ghi",
     "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef=ghi",
     "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef=ghi"},
    {"k0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef = v=w",
     "k0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", "v=w", "v=w", "v=w"},
    // '=' inside quotes: this reader keeps the run whole; the driver
    // managers know no quotes and split inside it.
    {"Key = 'x=y'", "Key", "x=y", "'x=y'", "'x=y'"},
    {"Key = \"SET a=1\" ; why", "Key", "SET a=1", "\"SET a=1\" ; why", "\"SET a=1\""},
    {"Key = 'a=b;c' = d", "Key", "'a=b;c' = d", "'a=b;c' = d", "'a=b;c' = d"},
    {"'a=b' = c", "'a=b'", "c", kAbsent, kAbsent},
    // ';' after the value.
    {"Key = val ; comment", "Key", "val", "val ; comment", "val"},
    {"Key = a;b", "Key", "a", "a;b", "a;b"},
    {"Key = a\t;b", "Key", "a", "a\t;b", "a"},
    {"Key = \"a;b\"", "Key", "a;b", "\"a;b\"", "\"a;b\""},
    {"Key = 'a\"b;c' ; note", "Key", "a\"b;c", "'a\"b;c' ; note", "'a\"b;c'"},
    {"Key = ;note", "Key", "", ";note", ""},
};

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, ReaderAndDriverManagersSplitAtTheFirstEquals) {
  const SplitCase& row = GetParam();
  const std::string path = write_scratch_file("[S]\n" + row.line + "\n", "odbc.ini");
  {
    OpenFile file(path);
    ASSERT_NE(file.get(), nullptr);
    ASSERT_EQ(ini_next_entry(file.get()), 0);
    ASSERT_EQ(ini_next_entry(file.get()), 0);
    EXPECT_EQ(current_entry(file.get()), (Entry{INI_ENTRY_KEYVALUE, "S", row.key, row.value}));
  }
  DRIVER_MANAGERS_NEEDED();
  for (const auto& [manager, expected] : {std::pair{driver_managers::kAll[0], row.unixodbc_value},
                                          std::pair{driver_managers::kAll[1], row.iodbc_value}}) {
    const driver_managers::Reading reading =
        driver_managers::read_key(manager, scratch_dir().string(), path, "S", row.key);
    EXPECT_EQ(reading.error, "") << manager.name;
    EXPECT_EQ(reading.value, expected) << manager.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, SplitTest, ::testing::ValuesIn(kSplitCases));

// Why the writer refuses a carriage return as well as a newline: this reader
// and unixODBC keep a lone CR inside its line, but iODBC ends the line there,
// so text after it can open a data source of its own.
TEST(SplitLoneCarriageReturn, EndsALineForIodbcOnly) {
  const std::string path = write_scratch_file("[S]\nK = a\r[Evil]\rDriver=/x.so\n", "odbc.ini");
  {
    OpenFile file(path);
    ASSERT_EQ(ini_find(file.get(), "S", "K"), 0);
    EXPECT_STREQ(file->value, "a\r[Evil]\rDriver=/x.so");
    EXPECT_EQ(ini_find(file.get(), "Evil", nullptr), -1);
  }
  DRIVER_MANAGERS_NEEDED();
  const std::string home = scratch_dir().string();
  const auto& unixodbc = driver_managers::kAll[0];
  const auto& iodbc = driver_managers::kAll[1];
  EXPECT_EQ(driver_managers::read_key(unixodbc, home, path, "S", "K").value,
            "a\r[Evil]\rDriver=/x.so");
  EXPECT_EQ(driver_managers::read_key(unixodbc, home, path, "Evil", "Driver").value, kAbsent);
  EXPECT_EQ(driver_managers::read_key(iodbc, home, path, "S", "K").value, "a");
  EXPECT_EQ(driver_managers::read_key(iodbc, home, path, "Evil", "Driver").value, "/x.so");
}

// Why the writer refuses a ']' in a section name: this reader takes the
// name up to the header's last ']', both driver managers only up to its first.
TEST(SplitBracketInHeader, EndsTheNameEarlierForTheDriverManagers) {
  const std::string path = write_scratch_file("[a]b]\nK = 1\n", "odbc.ini");
  {
    OpenFile file(path);
    ASSERT_EQ(ini_find(file.get(), "a]b", "K"), 0);
    EXPECT_EQ(ini_find(file.get(), "a", "K"), -1);
  }
  DRIVER_MANAGERS_NEEDED();
  for (const auto& manager : driver_managers::kAll) {
    EXPECT_EQ(driver_managers::read_key(manager, scratch_dir().string(), path, "a]b", "K").value,
              kAbsent)
        << manager.name;
    EXPECT_EQ(driver_managers::read_key(manager, scratch_dir().string(), path, "a", "K").value, "1")
        << manager.name;
  }
}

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
