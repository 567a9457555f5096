// Physical lines around the 2047 bytes a read can hold. A longer line gives
// its first 2047 bytes as the line and loses the rest through its newline, so
// nothing in the tail of a long value is ever read as a key or a header, and
// the entry it gives is marked as cut.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "reader_support.h"

namespace inifile_test {
namespace {

using namespace std::string_literals;

// Feeds lines just below, at and far beyond the read limit through a handle and checks what
// survives. Each table row holds the file's bytes, the entries they must give and, entry by entry,
// whether the line was marked as cut; some rows also fix the stream position after the first
// entry, to show that the tail was consumed. A separate test follows the mark through lookups and
// a rewind. Expected lengths are worked out from this constant, less the bytes that stand before
// the value.
constexpr size_t kRead = INI_LINE_SIZE - 1;
// `state` keeps its bits 4-13 clear, the cut mark included.
constexpr unsigned kBitsAlwaysZero = 0x3FF0u;
const std::string null = "(null)";

std::string run(size_t count, char c = 'v') { return std::string(count, c); }
// The section comes last so that it can default to null, as for entries before any header.
Entry pair(std::string key, std::string value, std::string section = null) {
  return {INI_ENTRY_KEYVALUE, section, key, value};
}
Entry bare(std::string value) { return {INI_ENTRY_BAREVALUE, null, null, value}; }
Entry header(std::string name) { return {INI_ENTRY_SECTION, name, null, null}; }

struct LongLineCase {
  const char* name;
  std::string text;
  std::vector<Entry> expected;
  // Counted in bytes from the start of the file; nullopt leaves the position unchecked for that
  // row.
  std::optional<long> position_after_first;  // where the stream stands after entry one
  std::vector<bool> cut;                     // ini_entry_cut, entry by entry
};

std::vector<LongLineCase> long_line_cases() {
  const Entry next = pair("next", "1");
  // With kRead at 2047, "k=" plus 2045 bytes fills a read exactly: nothing is cut, and the newline
  // is still consumed, giving position 2048. One byte more loses that byte, sets the mark and ends
  // at 2049. "Description = " takes 14 bytes, so 2033 of its value remain. A carriage return as
  // byte 2047 fits and is stripped. A NUL ends the value after 98 bytes, but the mark depends on
  // the physical line, so it is set. A quote closed only in the tail stays in the value as an
  // ordinary character.
  return {
      {"ShorterLineWithItsNewline",
       "k=" + run(kRead - 3) + "\nnext = 1\n",
       {pair("k", run(kRead - 3)), next},
       kRead,
       {false, false}},
      {"FullLineTakesItsNewline",
       "k=" + run(kRead - 2) + "\nnext = 1\n",
       {pair("k", run(kRead - 2)), next},
       kRead + 1,
       {false, false}},
      {"FullLineAtEndOfFile", "k=" + run(kRead - 2), {pair("k", run(kRead - 2))}, kRead, {false}},
      {"FullLineBeforeCarriageReturn",
       "k=" + run(kRead - 3) + "\r\nnext = 1\n",
       {pair("k", run(kRead - 3)), next},
       kRead + 1,
       {false, false}},
      {"OneByteTooLong",
       "k=" + run(kRead - 1) + "\nnext = 1\n",
       {pair("k", run(kRead - 2)), next},
       kRead + 2,
       {true, false}},
      {"TailHoldingAKey",
       "[dsn]\nDescription = " + run(3000, 'a') + " Driver = /evil.so\nServer = s\n",
       {header("dsn"), pair("Description", run(kRead - 14, 'a'), "dsn"),
        pair("Server", "s", "dsn")},
       std::nullopt,
       {false, true, false}},
      {"TailHoldingAHeader",
       "[a]\nk = " + run(kRead - 4, 'x') + "[evil]\nk2 = 2\n",
       {header("a"), pair("k", run(kRead - 4, 'x'), "a"), pair("k2", "2", "a")},
       std::nullopt,
       {false, true, false}},
      {"TailHoldingTheOnlySeparator",
       run(kRead, 'x') + "key = smuggled\nnext = 1\n",
       {bare(run(kRead, 'x')), next},
       kRead + 15,
       {true, false}},
      {"LineOfSeveralReads",
       "k=" + run(3 * kRead) + "[evil]\nnext = 1\n",
       {pair("k", run(kRead - 2)), next},
       3 * kRead + 2 + 7,
       {true, false}},
      {"LongComment",
       ";" + run(3000, 'c') + " key = smuggled\nnext = 1\n",
       {next},
       std::nullopt,
       {false}},
      {"LongBlankLine",
       run(3000, ' ') + "key = smuggled\nnext = 1\n",
       {next},
       std::nullopt,
       {false}},
      {"LongLineAtEndOfFile", "k=" + run(3000), {pair("k", run(kRead - 2))}, 3002, {true}},
      {"LongLineWithNulEarly",
       "k=" + run(98) + "\0"s + run(3000) + "[evil]\nnext = 1\n",
       {pair("k", run(98)), next},
       2 + 98 + 1 + 3000 + 7,
       {true, false}},
      {"QuoteClosedOnlyInTheTail",
       "k = '" + run(3000, 'q') + "'\nnext = 1\n",
       {pair("k", "'" + run(kRead - 5, 'q')), next},
       std::nullopt,
       {true, false}},
      {"TwoLongLinesInARow",
       "a=" + run(3000) + "\nb=" + run(3000) + "\n",
       {pair("a", run(kRead - 2)), pair("b", run(kRead - 2))},
       3003,
       {true, true}},
  };
}

// Prints the name alone, so a failure does not dump the thousands of bytes a row holds.
void PrintTo(const LongLineCase& row, std::ostream* out) { *out << row.name; }

class LongLineTest : public ::testing::TestWithParam<LongLineCase> {};

TEST_P(LongLineTest, TailIsDroppedThroughItsNewline) {
  const LongLineCase& row = GetParam();
  OpenFile file(write_scratch_file(row.text));
  std::vector<Entry> entries;
  std::vector<bool> cut;
  while (ini_next_entry(file.get()) == 0) {
    entries.push_back(current_entry(file.get()));
    // Accepts exactly 1 as the mark, so another nonzero result would be recorded as not cut.
    cut.push_back(ini_entry_cut(file.get()) == 1);
    EXPECT_EQ(file->state & kBitsAlwaysZero, 0u) << "the mark shows in state";
    // Only the first entry has an expected position, and a handle that reads in place has no
    // stream to ask.
    if (entries.size() == 1 && row.position_after_first && file->stream != nullptr) {
      EXPECT_EQ(std::ftell(file->stream), *row.position_after_first);
    }
  }
  EXPECT_EQ(entries, row.expected);
  EXPECT_EQ(cut, row.cut);
  // The last entry may have been cut, as in LongLineAtEndOfFile, so this shows that meeting the
  // end clears the mark.
  EXPECT_EQ(ini_entry_cut(file.get()), 0) << "kept at end of file";
}

// A lookup leaves the mark of the line it stopped on, and a rewind clears it.
TEST(LongLineLookup, MarksTheCutValueItFindsAndRewindClearsTheMark) {
  OpenFile file(write_scratch_file("[s]\nshort = 1\nlong = " + run(3000) + "\n"));
  const char* value = nullptr;
  ASSERT_EQ(ini_get_string(file.get(), "s", "short", &value), 0);
  EXPECT_EQ(ini_entry_cut(file.get()), 0);
  ASSERT_EQ(ini_get_string(file.get(), "s", "long", &value), 0);
  // "long = " uses 7 of the 2047 bytes, which leaves 2040 for the value.
  EXPECT_EQ(std::string(value), run(kRead - 7));
  EXPECT_EQ(ini_entry_cut(file.get()), 1);
  // The whole state is compared, so a mark stored in any of its bits would fail here.
  EXPECT_EQ(file->state, INI_STATE_OPEN | INI_ENTRY_KEYVALUE) << "the mark shows in state";
  ASSERT_EQ(ini_rewind(file.get()), 0);
  EXPECT_EQ(file->state, INI_STATE_OPEN);
  EXPECT_EQ(ini_entry_cut(file.get()), 0);
}

// The row names become part of the test names, so they must be unique and keep to letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Lines, LongLineTest, ::testing::ValuesIn(long_line_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace inifile_test
