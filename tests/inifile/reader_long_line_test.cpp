// Physical lines around the 2047 bytes a read can hold. A longer line gives
// its first 2047 bytes as the line and loses the rest through its newline, so
// nothing in the tail of a long value is ever read as a key or a header.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "reader_support.h"

namespace inifile_test {
namespace {

using namespace std::string_literals;

constexpr size_t kRead = INI_LINE_SIZE - 1;
const std::string null = "(null)";

std::string run(size_t count, char c = 'v') { return std::string(count, c); }
Entry pair(std::string key, std::string value, std::string section = null) {
  return {INI_ENTRY_KEYVALUE, section, key, value};
}
Entry bare(std::string value) { return {INI_ENTRY_BAREVALUE, null, null, value}; }
Entry header(std::string name) { return {INI_ENTRY_SECTION, name, null, null}; }

struct LongLineCase {
  const char* name;
  std::string text;
  std::vector<Entry> expected;
  std::optional<long> position_after_first;  // where the stream stands after entry one
};

std::vector<LongLineCase> long_line_cases() {
  const Entry next = pair("next", "1");
  return {
      {"ShorterLineWithItsNewline", "k=" + run(kRead - 3) + "\nnext = 1\n",
       {pair("k", run(kRead - 3)), next}, kRead},
      {"FullLineTakesItsNewline", "k=" + run(kRead - 2) + "\nnext = 1\n",
       {pair("k", run(kRead - 2)), next}, kRead + 1},
      {"FullLineAtEndOfFile", "k=" + run(kRead - 2), {pair("k", run(kRead - 2))}, kRead},
      {"FullLineBeforeCarriageReturn", "k=" + run(kRead - 3) + "\r\nnext = 1\n",
       {pair("k", run(kRead - 3)), next}, kRead + 1},
      {"OneByteTooLong", "k=" + run(kRead - 1) + "\nnext = 1\n",
       {pair("k", run(kRead - 2)), next}, kRead + 2},
      {"TailHoldingAKey",
       "[dsn]\nDescription = " + run(3000, 'a') + " Driver = /evil.so\nServer = s\n",
       {header("dsn"), pair("Description", run(kRead - 14, 'a'), "dsn"),
        pair("Server", "s", "dsn")},
       std::nullopt},
      {"TailHoldingAHeader", "[a]\nk = " + run(kRead - 4, 'x') + "[evil]\nk2 = 2\n",
       {header("a"), pair("k", run(kRead - 4, 'x'), "a"), pair("k2", "2", "a")},
       std::nullopt},
      {"TailHoldingTheOnlySeparator", run(kRead, 'x') + "key = smuggled\nnext = 1\n",
       {bare(run(kRead, 'x')), next}, kRead + 15},
      {"LineOfSeveralReads", "k=" + run(3 * kRead) + "[evil]\nnext = 1\n",
       {pair("k", run(kRead - 2)), next}, 3 * kRead + 2 + 7},
      {"LongComment", ";" + run(3000, 'c') + " key = smuggled\nnext = 1\n", {next},
       std::nullopt},
      {"LongBlankLine", run(3000, ' ') + "key = smuggled\nnext = 1\n", {next}, std::nullopt},
      {"LongLineAtEndOfFile", "k=" + run(3000), {pair("k", run(kRead - 2))}, 3002},
      {"LongLineWithNulEarly", "k=" + run(98) + "\0"s + run(3000) + "[evil]\nnext = 1\n",
       {pair("k", run(98)), next}, 2 + 98 + 1 + 3000 + 7},
      {"QuoteClosedOnlyInTheTail", "k = '" + run(3000, 'q') + "'\nnext = 1\n",
       {pair("k", "'" + run(kRead - 5, 'q')), next}, std::nullopt},
      {"TwoLongLinesInARow", "a=" + run(3000) + "\nb=" + run(3000) + "\n",
       {pair("a", run(kRead - 2)), pair("b", run(kRead - 2))}, 3003},
  };
}

void PrintTo(const LongLineCase& row, std::ostream* out) { *out << row.name; }

class LongLineTest : public ::testing::TestWithParam<LongLineCase> {};

TEST_P(LongLineTest, TailIsDroppedThroughItsNewline) {
  const LongLineCase& row = GetParam();
  OpenFile file(write_scratch_file(row.text));
  std::vector<Entry> entries;
  while (ini_next_entry(file.get()) == 0) {
    entries.push_back(current_entry(file.get()));
    if (entries.size() == 1 && row.position_after_first) {
      EXPECT_EQ(std::ftell(file->stream), *row.position_after_first);
    }
  }
  EXPECT_EQ(entries, row.expected);
}

INSTANTIATE_TEST_SUITE_P(Lines, LongLineTest, ::testing::ValuesIn(long_line_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace inifile_test
