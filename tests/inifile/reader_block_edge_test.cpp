// The reader examines a line a block of bytes at a time, so each byte that
// changes a line's meaning (the separator, a quote, the comment mark, the
// blanks that are trimmed, the newline) is placed here at every offset from
// the line's start up to past several blocks, and the entry must not depend
// on where it falls.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "reader_support.h"

namespace inifile_test {
namespace {

constexpr size_t kLastOffset = 200;

struct Pattern {
  const char* name;
  // The line with the byte of interest at `offset`, and the entry it gives.
  std::function<std::string(size_t offset)> line;
  std::function<Entry(size_t offset)> entry;
};

const std::string null = "(null)";

std::string run(char c, size_t count) { return std::string(count, c); }

const Pattern kPatterns[] = {
    {"separator", [](size_t at) { return run('k', at) + "=v\n"; },
     [](size_t at) {
       return at == 0 ? Entry{INI_ENTRY_NONE, null, null, null}
                      : Entry{INI_ENTRY_KEYVALUE, null, run('k', at), "v"};
     }},
    {"opening_quote",
     [](size_t at) { return "k=" + run(' ', at < 2 ? 0 : at - 2) + "'a;b=c' ; note\n"; },
     [](size_t) {
       return Entry{INI_ENTRY_KEYVALUE, null, "k", "a;b=c"};
     }},
    {"closing_quote", [](size_t at) { return "k = \"" + run('x', at < 5 ? 0 : at - 5) + "\";c\n"; },
     [](size_t at) {
       return Entry{INI_ENTRY_KEYVALUE, null, "k", run('x', at < 5 ? 0 : at - 5)};
     }},
    {"comment_mark", [](size_t at) { return "k=" + run('v', at < 3 ? 1 : at - 2) + ";=c\n"; },
     [](size_t at) {
       return Entry{INI_ENTRY_KEYVALUE, null, "k", run('v', at < 3 ? 1 : at - 2)};
     }},
    {"comment_mark_inside_quotes",
     [](size_t at) {
       return "k='" + run('v', at < 4 ? 0 : at - 3) + ";" + run('w', at % 37) + "'\n";
     },
     [](size_t at) {
       return Entry{INI_ENTRY_KEYVALUE, null, "k",
                    run('v', at < 4 ? 0 : at - 3) + ";" + run('w', at % 37)};
     }},
    {"quote_in_the_key_hides_the_separator", [](size_t at) { return run('k', at) + "'=x\n"; },
     [](size_t at) {
       return Entry{INI_ENTRY_BAREVALUE, null, null, run('k', at) + "'=x"};
     }},
    {"blanks_before_the_separator", [](size_t at) { return "k" + run(' ', at) + "= v\n"; },
     [](size_t) {
       return Entry{INI_ENTRY_KEYVALUE, null, "k", "v"};
     }},
    {"blanks_after_the_separator", [](size_t at) { return "k =" + run('\t', at) + "v\n"; },
     [](size_t) {
       return Entry{INI_ENTRY_KEYVALUE, null, "k", "v"};
     }},
    {"trailing_blanks_and_crlf", [](size_t at) { return "k = v" + run(' ', at) + "\r\n"; },
     [](size_t) {
       return Entry{INI_ENTRY_KEYVALUE, null, "k", "v"};
     }},
    {"blanks_before_a_comment", [](size_t at) { return "k = v" + run(' ', at) + "; note\n"; },
     [](size_t) {
       return Entry{INI_ENTRY_KEYVALUE, null, "k", "v"};
     }},
    {"nul_ends_the_text", [](size_t at) { return run('b', at) + std::string(1, '\0') + "=x;y\n"; },
     [](size_t at) {
       return at == 0 ? Entry{INI_ENTRY_NONE, null, null, null}
                      : Entry{INI_ENTRY_BAREVALUE, null, null, run('b', at)};
     }},
    {"header_closing_bracket",
     [](size_t at) { return "[" + run('n', at < 1 ? 0 : at - 1) + "]  \n"; },
     [](size_t at) {
       return Entry{INI_ENTRY_SECTION, run('n', at < 1 ? 0 : at - 1), null, null};
     }},
    {"blank_line_of_that_length", [](size_t at) { return run(' ', at) + "\n"; },
     [](size_t) {
       return Entry{INI_ENTRY_NONE, null, null, null};
     }},
};

void PrintTo(const Pattern& p, std::ostream* out) { *out << p.name; }

class BlockEdgeTest : public ::testing::TestWithParam<Pattern> {};

// Each line in a file of its own, and all of them in one file, so that both
// a line at the file's start and lines at every distance from a refill are
// read.
TEST_P(BlockEdgeTest, EntryDoesNotDependOnTheOffset) {
  const Pattern& p = GetParam();
  std::string all;
  std::vector<Entry> expected;
  for (size_t at = 0; at <= kLastOffset; ++at) {
    const std::string line = p.line(at);
    const Entry entry = p.entry(at);
    OpenFile alone(write_scratch_file(line, "alone.ini"));
    if (entry.kind == INI_ENTRY_NONE) {
      EXPECT_EQ(ini_next_entry(alone.get()), -1) << "offset " << at;
    } else {
      ASSERT_EQ(ini_next_entry(alone.get()), 0) << "offset " << at;
      EXPECT_EQ(current_entry(alone.get()), entry) << "offset " << at;
      expected.push_back(entry);
    }
    all += line;
  }
  OpenFile together(write_scratch_file(all, "together.ini"));
  std::string section = null;
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_EQ(ini_next_entry(together.get()), 0) << "entry " << i;
    Entry entry = expected[i];
    if (entry.kind == INI_ENTRY_SECTION) section = entry.section;
    entry.section = section;
    EXPECT_EQ(current_entry(together.get()), entry) << "entry " << i;
  }
  EXPECT_EQ(ini_next_entry(together.get()), -1);
}

INSTANTIATE_TEST_SUITE_P(Lines, BlockEdgeTest, ::testing::ValuesIn(kPatterns),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace inifile_test
