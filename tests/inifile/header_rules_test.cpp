// What is a header, for the reader and the writer alike: one table of lines,
// each read by the reader and changed around by the writer, one key at a
// time and in a batch. Where the two disagreed, a commit would change the
// key of the wrong section (the one the reader sees above the line) and the
// caller's key would not read back.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <string>

#include "inifile/inifile.h"
#include "writer_test_support.h"

namespace {

using namespace std::string_literals;
using writer_test::read_file;
using writer_test::ScratchDir;
using writer_test::write_file;

struct HeaderCase {
  const char* name;
  std::string line;
  bool header;
  std::string section;  // the reader's name for it, when it is a header
};

// The reader reads this much of a line; the rest of a longer one is dropped.
constexpr size_t kRead = INI_LINE_SIZE - 1;

const HeaderCase kCases[] = {
    {"plain", "[Sec]", true, "Sec"},
    {"comment", "[Sec] ; c", true, "Sec"},
    {"comment_without_blank", "[Sec];c", true, "Sec"},
    {"empty_comment", "[Sec] ;", true, "Sec"},
    {"comment_holding_brackets", "[Sec] ; [T] ]", true, "Sec"},
    {"trailing_blanks", "[Sec] \t\v\r", true, "Sec"},
    {"blanks_inside", "[ Sec ]", true, " Sec "},
    {"nul_ends_the_text", "[Sec]\0junk"s, true, "Sec"},
    {"empty_name", "[]", true, ""},
    {"quoted_semicolon_in_the_name", "[a';'b]", true, "a';'b"},
    {"quote_left_open_in_the_name", "[a\"b]", true, "a\"b"},
    {"quote_that_hides_the_comment", "[a\"b] ; c\"", false, ""},
    {"text_after", "[Sec] x", false, ""},
    {"key_after", "[Sec] = x ; c", false, ""},
    {"semicolon_in_the_name", "[a;b]", false, ""},
    {"indented", " [Sec]", false, ""},
    {"never_closed", "[Sec", false, ""},
    {"bracket_first_only", "[", false, ""},
    // Past what the reader reads of a line, nothing counts.
    {"blanks_up_to_the_read_limit", "[Sec]" + std::string(kRead - 5, ' ') + "x", true, "Sec"},
    {"text_within_the_read_limit", "[Sec]" + std::string(kRead - 6, ' ') + "x", false, ""},
    {"name_up_to_the_read_limit", "[" + std::string(kRead - 2, 'n') + "]", true,
     std::string(kRead - 2, 'n')},
    {"name_past_the_read_limit", "[" + std::string(kRead - 1, 'n') + "]", false, ""},
};

void PrintTo(const HeaderCase& c, std::ostream* out) { *out << c.name; }

class HeaderRules : public ::testing::TestWithParam<HeaderCase> {};

// The reader's first entry of the file: its kind and, for a header, its name.
struct FirstEntry {
  int kind = INI_ENTRY_NONE;
  std::string section;
};

FirstEntry first_entry(const std::string& path) {
  FirstEntry entry;
  IniFile* ini = nullptr;
  if (ini_open(&ini, path.c_str()) == 0 && ini_next_entry(ini) == 0) {
    entry.kind = ini->state & INI_KIND_MASK;
    if (entry.kind == INI_ENTRY_SECTION) entry.section = ini->section;
  }
  ini_close(ini);
  return entry;
}

// The value the reader gives for the key, or "(none)".
std::string reader_value(const std::string& path, const std::string& section, const char* key) {
  IniFile* ini = nullptr;
  const char* value = nullptr;
  std::string found = "(none)";
  if (ini_open(&ini, path.c_str()) == 0 && ini_get_string(ini, section.c_str(), key, &value) == 0) {
    found = value;
  }
  ini_close(ini);
  return found;
}

int reader_headers(const std::string& path) {
  IniFile* ini = nullptr;
  int headers = 0;
  if (ini_open(&ini, path.c_str()) == 0) {
    while (ini_next_entry(ini) == 0) headers += (ini->state & INI_KIND_MASK) == INI_ENTRY_SECTION;
  }
  ini_close(ini);
  return headers;
}

int set_key(bool batch, const std::string& section, const char* key, const char* value,
            const std::string& path) {
  if (!batch) return ini_write_key(section.c_str(), key, value, path.c_str());
  IniKeyChange changes[] = {{section.c_str(), key, value, -1, -1}};
  return ini_write_keys(changes, 1, path.c_str());
}

// A name the writer writes into a header, by its rules.
bool writable(const std::string& section) {
  return section.size() <= INI_HEADER_SIZE - 3 &&
         section.find_first_of("\n\r];") == std::string::npos;
}

TEST_P(HeaderRules, TheReaderAndTheWriterAgree) {
  const HeaderCase& c = GetParam();
  ScratchDir dir;
  const std::string alone = dir.file("alone.ini");
  write_file(alone, c.line + "\n");
  const FirstEntry entry = first_entry(alone);
  EXPECT_EQ(entry.kind == INI_ENTRY_SECTION, c.header) << "the reader's kind " << entry.kind;
  if (c.header) {
    EXPECT_EQ(entry.section, c.section);
  }

  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "ini_write_keys" : "ini_write_key");
    // The line below a section: a header ends that section, so the key after
    // it is another section's and stays as it is.
    const std::string below = dir.file(batch ? "below-batch.ini" : "below.ini");
    write_file(below, "[Zz]\n" + c.line + "\nKey=1\n");
    ASSERT_EQ(set_key(batch, "Zz", "Key", "v", below), 0) << strerror(errno);
    EXPECT_EQ(reader_value(below, "Zz", "Key"), "v") << read_file(below);
    if (c.header) {
      EXPECT_EQ(reader_value(below, c.section, "Key"), "1") << read_file(below);
    }

    // The line as the target's header: found there, not added anew.
    if (!c.header || !writable(c.section)) continue;
    const std::string target = dir.file(batch ? "target-batch.ini" : "target.ini");
    write_file(target, c.line + "\nKey=1\n");
    ASSERT_EQ(set_key(batch, c.section, "Key", "v", target), 0) << strerror(errno);
    EXPECT_EQ(reader_value(target, c.section, "Key"), "v") << read_file(target);
    EXPECT_EQ(reader_headers(target), 1) << read_file(target);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HeaderRules, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Removing a section whose header carries a comment takes that section, and
// only it, away.
TEST(HeaderRulesRemoval, ASectionWhoseHeaderHasACommentIsRemovedWhole) {
  ScratchDir dir;
  const std::string path = dir.file("odbcinst.ini");
  write_file(path,
             "[Acme] ; vendor\nDriver=/acme.so\n\n[Zephrane ANSI] ; ours\nDriver=/z.so\n"
             "[Other]\nk=1\n");
  ASSERT_EQ(ini_write_key("Zephrane ANSI", nullptr, nullptr, path.c_str()), 0);
  EXPECT_EQ(read_file(path), "[Acme] ; vendor\nDriver=/acme.so\n\n[Other]\nk=1\n");
}

}  // namespace
