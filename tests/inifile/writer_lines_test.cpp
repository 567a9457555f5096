// The key writer's line rules: one table of files, calls and the exact bytes
// that must come out.
#include <gtest/gtest.h>

#include <errno.h>

#include <algorithm>
#include <string>
#include <vector>

#include "inifile/inifile.h"
#include "writer_test_support.h"

namespace {

using namespace std::string_literals;
using writer_test::ScratchDir;

struct Call {
  const char* section;
  const char* key;
  const char* value;
};

constexpr Call set_v{"Sec", "Key", "v"};
constexpr Call delete_key{"Sec", "Key", nullptr};
constexpr Call remove_section{"Sec", nullptr, nullptr};

Call set_to(const char* value) { return {"Sec", "Key", value}; }

const std::string kMissing = "\x01missing";  // no file at all before the call

struct Case {
  const char* name;
  std::string before;
  Call call;
  std::string after;  // kMissing: still no file
  int result = 0;
};

std::string repeat(char byte, size_t count) { return std::string(count, byte); }

std::string section_of(size_t size) { return repeat('S', size); }

std::vector<Case> cases() {
  const std::string line254 = "long = " + repeat('x', 254 - 7);
  const std::string line255 = "long = " + repeat('x', 255 - 7);
  const std::string huge = repeat('h', 300 * 1024);  // longer than any buffer of the writer
  static const std::string name97 = section_of(97);
  static const std::string name98 = section_of(98);
  return {
      // A file that is not there is created as new.
      {"missing_set", kMissing, set_v, "[Sec]\nKey = v\n"},
      {"missing_delete", kMissing, delete_key, "[Sec]\n"},
      {"missing_remove_section", kMissing, remove_section, "[Sec]\n"},
      {"missing_value_quoted", kMissing, set_to("a;b"), "[Sec]\nKey = \"a;b\"\n"},
      {"empty_file", "", set_v, "\n[Sec]\nKey = v\n"},

      // The replacement keeps spacing and comment, drops the old value.
      {"spacing_and_comment", "[Sec]\nKey\t =  \told value ; comment  \n", set_v,
       "[Sec]\nKey\t =  \tv ; comment\n"},
      {"comment_right_after_value", "[Sec]\nKey=old;c\n", set_v, "[Sec]\nKey=v;c\n"},
      {"comment_without_value", "[Sec]\nKey = ;note\n", set_v, "[Sec]\nKey = v;note\n"},
      {"nothing_after_equals", "[Sec]\nKey =\n", set_v, "[Sec]\nKey =v\n"},
      {"blanks_after_equals_are_trailing", "[Sec]\nKey =   \n", set_v, "[Sec]\nKey =v\n"},
      {"apostrophes_hide_semicolon", "[Sec]\nKey = 'x;y' ; note\n", set_v,
       "[Sec]\nKey = v ; note\n"},
      {"quotes_hide_semicolon", "[Sec]\nKey = \"x;y\" ; note\n", set_v, "[Sec]\nKey = v ; note\n"},
      {"unclosed_quote_has_no_comment", "[Sec]\nKey = \"a;b\n", set_v, "[Sec]\nKey = v\n"},
      {"last_line_without_newline", "[Sec]\nKey=1", set_v, "[Sec]\nKey=v\n"},

      // Quoting of the new value.
      {"replacement_quotes_semicolon", "[Sec]\nKey = 1\n", set_to("a;b"), "[Sec]\nKey = \"a;b\"\n"},
      {"inserted_quotes_semicolon", "[Sec]\nx=1\n[T]\n", set_to("a;b"),
       "[Sec]\nx=1\nKey = \"a;b\"\n\n[T]\n"},
      {"end_of_file_quotes_semicolon", "[A]\n", set_to("a;b"), "[A]\n\n[Sec]\nKey = \"a;b\"\n"},
      {"end_of_section_quotes_semicolon", "[Sec]\n", set_to("a;b"), "[Sec]\nKey = \"a;b\"\n"},
      {"double_quote_inside_takes_apostrophes", "[Sec]\nKey = 1\n", set_to("a\"b;c"),
       "[Sec]\nKey = 'a\"b;c'\n"},
      {"apostrophe_inside_keeps_double_quotes", "[Sec]\nx=1\n[T]\n", set_to("it's;c"),
       "[Sec]\nx=1\nKey = \"it's;c\"\n\n[T]\n"},
      {"both_quotes_and_semicolon_refused", "[Sec]\nKey = 1  \r\n", set_to("a'b\";c"),
       "[Sec]\nKey = 1  \r\n", -1},
      {"both_quotes_without_semicolon_unquoted", "[Sec]\nKey = 1\n", set_to("a'b\"c"),
       "[Sec]\nKey = a'b\"c\n"},
      {"nothing_escaped", "[Sec]\nKey = 1\n", set_to("a\\;b"), "[Sec]\nKey = \"a\\;b\"\n"},
      {"open_quote_would_swallow_comment_refused", "[Sec]\nKey = 1 ; note\r\n", set_to("it's"),
       "[Sec]\nKey = 1 ; note\r\n", -1},
      {"open_quote_without_comment", "[Sec]\nKey = 1\n", set_to("it's"), "[Sec]\nKey = it's\n"},
      {"closed_quotes_keep_comment", "[Sec]\nKey = 1 ; note\n", set_to("'a' \"b\""),
       "[Sec]\nKey = 'a' \"b\" ; note\n"},
      {"value_with_equals", "[Sec]\nKey = 1\n", set_to("k=v=w"), "[Sec]\nKey = k=v=w\n"},
      {"percent_is_text", "[Sec]\nKey = 1\n", set_to("100%s%n%%"), "[Sec]\nKey = 100%s%n%%\n"},

      // The key test.
      {"letter_case", "[sec]\nkEY = 1\n", {"SEC", "Key", "2"}, "[sec]\nKey = 2\n"},
      {"first_key_line_only", "[Sec]\nKey = 1\nKey = 2\n", set_v, "[Sec]\nKey = v\nKey = 2\n"},
      {"first_key_line_deleted", "[Sec]\nKey = 1\nKey = 2\n", delete_key, "[Sec]\nKey = 2\n"},
      {"prefix_and_longer_keys", "[Sec]\nK = 1\nKeys = 2\nKey = 3\n", set_v,
       "[Sec]\nK = 1\nKeys = 2\nKey = v\n"},
      {"blank_inside_key", "[Sec]\nMy Key = 1\n", {"Sec", "My Key", "v"}, "[Sec]\nMy Key = v\n"},
      {"first_equals_splits", "[Sec]\nKey = a=b\n", set_v, "[Sec]\nKey = v\n"},
      {"indented_and_bare_keys_stay", "[Sec]\n  Key = 1\nKey\n", set_v,
       "[Sec]\n  Key = 1\nKey\nKey = v\n"},
      {"empty_key_refused", "[Sec]\n= 1\n", {"Sec", "", "v"}, "[Sec]\n= 1\n", -1},
      {"empty_key_deletes_nothing", "[Sec]\n= 1  \n", {"Sec", "", nullptr}, "[Sec]\n= 1\n"},

      // Where a missing key goes.
      {"insertion_point", "[Sec]\na = 1\n\nb = 2\n\n\n[T]\ny=2\n", set_v,
       "[Sec]\na = 1\nb = 2\nKey = v\n\n[T]\ny=2\n"},
      {"target_last_in_file", "[Sec]\na = 1\n\n", set_v, "[Sec]\na = 1\nKey = v\n"},
      {"target_header_alone", "[Sec]\n", set_v, "[Sec]\nKey = v\n"},
      {"no_target_section", "[A]\nx=1", set_v, "[A]\nx=1\n\n[Sec]\nKey = v\n"},
      {"empty_line_after_found_key", "[Sec]\nKey=1\n[T]\n", set_v, "[Sec]\nKey=v\n\n[T]\n"},

      // Tidying outside the target: CR LF, trailing blanks, lines of white space.
      {"tidy_outside", "[A]   \r\n\t\r\nx = 1   \r\n", delete_key, "[A]\n\nx = 1\n"},
      {"crlf_in_target", "[Sec]\r\nKey = 1\r\n\r\nx = 2\r\n", set_v, "[Sec]\nKey = v\nx = 2\n"},

      // Delete mode.
      {"delete", "[Sec]\na = 1\nKey = 2 ; c\nb = 3\n\n[T]\ny=2\n", delete_key,
       "[Sec]\na = 1\nb = 3\n\n[T]\ny=2\n"},
      {"delete_without_key_line", "[Sec]\na = 1\n\n[T]\n", delete_key, "[Sec]\na = 1\n\n[T]\n"},
      {"delete_without_section", "[A]\nx=1\n\n", delete_key, "[A]\nx=1\n\n"},

      // Remove-section mode.
      {"remove_section", "[A]\nx=1\n\n[Sec]\na = 1\n\nb=2\n\n[T]\ny=2\n", remove_section,
       "[A]\nx=1\n\n[T]\ny=2\n"},
      {"remove_first_section", "[Sec]\na = 1\n\n[T]\ny=2\n", remove_section, "[T]\ny=2\n"},
      {"remove_last_section", "[A]\nx=1\n[Sec]\na=1\n\n", remove_section, "[A]\nx=1\n"},
      {"remove_repeated_sections", "[Sec]\na=1\n[T]\ny=2\n[Sec]\nb=2\n[U]\nz=3\n", remove_section,
       "[T]\ny=2\n[U]\nz=3\n"},
      {"remove_keeps_directly_following_twin", "[Sec]\na=1\n[Sec]\nb=2\n[U]\nz=3\n", remove_section,
       "[Sec]\nb=2\n[U]\nz=3\n"},

      // Repeated sections in set mode: only the first is searched.
      {"set_looks_in_first_only", "[Sec]\na=1\n[T]\n[Sec]\nKey=2\n", set_v,
       "[Sec]\na=1\nKey = v\n\n[T]\n[Sec]\nKey=2\n"},
      {"later_target_is_tidied", "[Sec]\nKey=1\n[T]\n[Sec]\n\nx=2\n\n[U]\n", set_v,
       "[Sec]\nKey=v\n\n[T]\n[Sec]\nx=2\n\n[U]\n"},

      // What is a header.
      // A header followed by a comment is a header, as the reader has it.
      {"commented_header_ends_the_section", "[Sec]\n[T] ; c\nKey=1\n", set_v,
       "[Sec]\nKey = v\n\n[T] ; c\nKey=1\n"},
      {"commented_target_is_found", "[Sec] ; c\nKey=1\n", set_v, "[Sec] ; c\nKey=v\n"},
      {"blanks_inside_brackets", "[ Sec ]\nKey=1\n", set_v, "[ Sec ]\nKey=1\n\n[Sec]\nKey = v\n"},
      {"indented_header", "  [Sec]\nKey=1\n", set_v, "  [Sec]\nKey=1\n\n[Sec]\nKey = v\n"},
      {"trailing_blanks_after_header", "[Sec]  \t\nKey=1\n", set_v, "[Sec]\nKey=v\n"},

      // NUL bytes end a line's text.
      {"nul_first_inside_target", "[Sec]\n\0junk\nKey=1\n"s, set_v, "[Sec]\nKey=v\n"},
      {"nul_first_outside", "[A]\n\0junk\nx=1\n"s, delete_key, "[A]\n\nx=1\n"},
      {"nul_inside_line", "[A]\nx=1 \0tail\n"s, delete_key, "[A]\nx=1\n"},

      // Long lines stay one line, whatever their length.
      {"line_of_254", "[A]\n" + line254 + "\n", delete_key, "[A]\n" + line254 + "\n"},
      {"line_of_255", "[A]\n" + line255 + "\n", delete_key, "[A]\n" + line255 + "\n"},
      {"line_of_255_in_target", "[Sec]\n" + line255 + "\nKey=1\n", set_v,
       "[Sec]\n" + line255 + "\nKey=v\n"},
      {"tail_of_long_line_is_no_header", "[Sec]\n" + repeat('a', 255) + "[T]\nKey=1\n", set_v,
       "[Sec]\n" + repeat('a', 255) + "[T]\nKey=v\n"},
      {"tail_of_long_line_is_no_key_line", "[Sec]\n" + repeat('a', 255) + "Key=1\n", set_v,
       "[Sec]\n" + repeat('a', 255) + "Key=1\nKey = v\n"},
      {"tail_of_long_line_is_no_blank_line", "[A]\n" + repeat('a', 255) + "   \n", delete_key,
       "[A]\n" + repeat('a', 255) + "\n"},
      {"long_key_line_replaced_whole",
       "[Sec]\nKey = " + repeat('o', 400) + " ; " + repeat('c', 300) + "\n", set_v,
       "[Sec]\nKey = v ; " + repeat('c', 300) + "\n"},
      {"huge_line_carried_over", "[A]\n" + huge + "  \r\nx=1\n", delete_key,
       "[A]\n" + huge + "\nx=1\n"},
      {"huge_key_line_replaced",
       "[Sec]\nKey" + repeat(' ', 200 * 1024) + "= " + huge + " ;" + huge + "\n", set_v,
       "[Sec]\nKey" + repeat(' ', 200 * 1024) + "= v ;" + huge + "\n"},
      {"huge_trailing_blanks_after_header", "[Sec]" + repeat(' ', 300 * 1024) + "\nKey=1\n", set_v,
       "[Sec]\nKey=v\n"},
      // The reader reads the first INI_LINE_SIZE - 1 bytes of this line, which
      // end in no ']': no header, so the key below it is still the section's.
      {"huge_bracketed_line_is_no_header", "[Sec]\n[" + huge + "]\nKey=1\n", set_v,
       "[Sec]\n[" + huge + "]\nKey=v\n"},
      {"huge_nul_first_line_is_blank", "[Sec]\n\0"s + huge + "\nKey=1\n", set_v, "[Sec]\nKey=v\n"},

      // The section name's limit.
      {"section_of_97",
       "[A]\n",
       {name97.c_str(), "Key", "v"},
       "[A]\n\n[" + name97 + "]\nKey = v\n"},
      {"section_of_98_refused", "[A]\r\n", {name98.c_str(), "Key", "v"}, "[A]\r\n", -1},
      {"section_of_98_refused_missing", kMissing, {name98.c_str(), "Key", "v"}, kMissing, -1},

      // A value without a key: nothing set or removed, the file only tidied.
      {"value_without_key", "[Sec]\nKey=1  \r\n", {"Sec", nullptr, "v"}, "[Sec]\nKey=1\n"},
      {"value_without_key_missing", kMissing, {"Sec", nullptr, "v"}, "[Sec]\n"},
      {"null_section_refused", "[Sec]\r\n", {nullptr, "Key", "v"}, "[Sec]\r\n", -1},
  };
}

// Keeps failure messages to the case's name instead of a dump of its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class WriterLines : public ::testing::TestWithParam<Case> {};

TEST_P(WriterLines, GivesExactBytes) {
  const Case& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.file("test.ini");
  if (c.before != kMissing) writer_test::write_file(path, c.before);

  EXPECT_EQ(ini_write_key(c.call.section, c.call.key, c.call.value, path.c_str()), c.result);

  if (c.after == kMissing) {
    EXPECT_FALSE(writer_test::file_exists(path));
    EXPECT_TRUE(writer_test::list_dir(dir.path()).empty());
  } else {
    EXPECT_EQ(writer_test::read_file(path), c.after);
    EXPECT_EQ(writer_test::list_dir(dir.path()), std::vector<std::string>{"test.ini"});
  }
}

INSTANTIATE_TEST_SUITE_P(Table, WriterLines, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// Arguments that try to add lines of their own, or to turn the line written
// into another kind of line. Each is refused before the file is looked at:
// a readable file keeps its bytes, a missing one is not created, and the
// folder is not touched at all.
struct Injection {
  const char* name;
  const char* section;
  const char* key;
  const char* value;
};

void PrintTo(const Injection& c, std::ostream* out) { *out << c.name; }

const char* const kDataSources =
    "[ODBC Data Sources]\nSales = Zephrane ANSI\n\n[Sales]\nDriver = /usr/lib/zephodbc.so\nPort = "
    "5\n";

const Injection kInjections[] = {
    {"value_adds_data_source", "Sales", "Port", "6\n[Evil]\nDriver=/tmp/evil.so"},
    {"value_adds_data_source_at_end", "Sales", "Server", "s\n[Evil]\nDriver=/tmp/evil.so"},
    {"value_adds_section_after_new_header", "Fresh", "Key", "v\n[Evil]\nDriver=/tmp/evil.so"},
    {"value_repoints_driver_with_cr", "Sales", "Port", "6\rDriver=/tmp/evil.so"},
    {"value_adds_data_source_with_cr_lf", "Sales", "Port", "6\r\n[Evil]\r\nDriver=/tmp/evil.so"},
    {"value_ends_in_newline", "Sales", "Port", "6\n"},
    {"value_starts_with_newline", "Sales", "Server", "\n[Evil]"},
    {"value_is_lone_cr", "Sales", "Server", "\r"},
    {"key_adds_driver_line", "Sales", "Server = s\nDriver", "/tmp/evil.so"},
    {"key_adds_data_source", "Sales", "K\n[Evil]\nDriver", "/tmp/evil.so"},
    {"key_with_cr", "Sales", "Server\rDriver", "/tmp/evil.so"},
    {"key_carries_its_own_value", "Sales", "Driver=/tmp/evil.so", "x"},
    {"key_carries_a_comment", "Sales", "Driver ;", "/tmp/evil.so"},
    {"key_reads_as_header", "Sales", "[Evil]", "x"},
    {"key_opens_quote_over_equals", "Sales", "Driver'", "/tmp/evil.so"},
    {"key_with_double_quote", "Sales", "Dri\"ver", "/tmp/evil.so"},
    {"key_padded_to_hide", "Sales", " Driver ", "/tmp/evil.so"},
    {"key_with_trailing_tab", "Sales", "Driver\t", "/tmp/evil.so"},
    {"section_closes_and_adds_line", "Sales]\nDriver=/tmp/evil.so\n[Sales", "Port", "6"},
    {"section_with_cr", "Sales]\rDriver=/tmp/evil.so\r[Sales", "Port", "6"},
    {"section_with_bracket", "Sal]es", "Port", "6"},
    {"section_turned_into_comment", "Sales;", "Port", "6"},
    {"section_with_newline_in_delete", "Evil]\nDriver=/tmp/evil.so\n[X", "Port", nullptr},
    {"section_with_newline_in_remove", "Evil]\nDriver=/tmp/evil.so\n[X", nullptr, nullptr},
    {"value_that_cannot_be_quoted", "Sales", "Port", "6\";'"},
};

class WriterInjection : public ::testing::TestWithParam<Injection> {};

TEST_P(WriterInjection, IsRefusedWithEverythingUntouched) {
  const Injection& c = GetParam();
  ScratchDir dir;
  const std::string readable = dir.file("odbc.ini");
  const std::string missing = dir.file("missing.ini");
  writer_test::write_file(readable, kDataSources);
  for (const std::string& path : {readable, missing}) {
    const std::string before = writer_test::describe_folder(dir.path());
    errno = 0;
    EXPECT_EQ(ini_write_key(c.section, c.key, c.value, path.c_str()), -1) << path;
    EXPECT_EQ(errno, EINVAL) << path;
    EXPECT_EQ(writer_test::describe_folder(dir.path()), before) << path;
  }
  EXPECT_EQ(writer_test::read_file(readable), kDataSources);
}

INSTANTIATE_TEST_SUITE_P(Table, WriterInjection, ::testing::ValuesIn(kInjections),
                         [](const ::testing::TestParamInfo<Injection>& info) {
                           return std::string(info.param.name);
                         });

// Next to each refusal, the nearest argument that is fine: the rules refuse
// only what they must, a value set reads back whole, and a key may be
// deleted whatever it looks like.
TEST(WriterInjection, NeighboursOfRefusedArgumentsGoThrough) {
  const Call fine[] = {
      {"Sales", "Port", "6 [Evil] Driver=/tmp/evil.so"},
      {"Sales", "Port", "a\tb\vc\fd"},
      {"Sales", "Dri ver", "x"},
      {"Sales", "Driver]", "x"},
      {"Sal[es", "Port", "6"},
      {"Sa=les \"x\" 'y'", "Port", "6"},
      {"Sales", "Port", "6\";"},
      {"Sales", "Port", "6';"},
      {"Sales", " Port ", nullptr},
      {"Sales", "Po=rt", nullptr},
  };
  for (const Call& call : fine) {
    ScratchDir dir;
    const std::string path = dir.file("odbc.ini");
    writer_test::write_file(path, kDataSources);
    const std::string about = std::string(call.section) + " / " + call.key + " / " +
                              (call.value ? call.value : "(delete)");
    EXPECT_EQ(ini_write_key(call.section, call.key, call.value, path.c_str()), 0) << about;
    if (call.value == nullptr) continue;
    IniFile* file = nullptr;
    ASSERT_EQ(ini_open(&file, path.c_str()), 0);
    const char* found = nullptr;
    EXPECT_EQ(ini_get_string(file, call.section, call.key, &found), 0) << about;
    EXPECT_STREQ(found, call.value) << about;
    ini_close(file);
  }
}

TEST(WriterArguments, NullPathIsRefused) {
  EXPECT_EQ(ini_write_key("Sec", "Key", "v", nullptr), -1);
}

TEST(WriterArguments, PathNamingAFolderIsRefused) {
  ScratchDir dir;
  EXPECT_EQ(ini_write_key("Sec", "Key", "v", (dir.path() + "/").c_str()), -1);
  EXPECT_EQ(ini_write_key("Sec", "Key", "v", dir.path().c_str()), -1);
  EXPECT_TRUE(writer_test::list_dir(dir.path()).empty());
}

// ---- Lines carried over in bulk ----------------------------------------------

// The writer copies long runs of lines that need no change straight through,
// and looks at the others one by one. One line that does need looking at
// stands at offsets around the sizes of its buffers and blocks, between
// lines that do not; the file must come out as the rules say wherever the
// line falls.
struct Special {
  const char* name;
  std::string line;  // without its newline
  std::string kept;  // what the writer makes of it outside the target
};

const Special kSpecials[] = {
    {"trailing_blank", "x = 1  ", "x = 1"},
    {"carriage_return", "x = 1\r", "x = 1"},
    {"nul_inside", "x = 1\0tail"s, "x = 1"},
    {"nul_first", "\0tail"s, ""},
    {"empty", "", ""},
    {"other_header", "[Other]", "[Other]"},
    {"open_bracket_only", "[Sec", "[Sec"},
    {"target_header", "[Sec]", "[Sec]"},
    {"line_longer_than_the_buffer", "long = " + repeat('y', 200 * 1024),
     "long = " + repeat('y', 200 * 1024)},
};

// Plain lines of 37 bytes and a shorter last one, `size` bytes in all.
std::string plain_lines(size_t size) {
  std::string text;
  for (size_t n = 0; text.size() + 38 <= size; ++n) {
    const std::string key = "p" + std::to_string(n) + " = ";
    text += key + repeat('v', 36 - key.size()) + "\n";
  }
  if (text.size() < size) text += repeat('w', size - text.size() - 1) + "\n";
  return text;
}

struct RunCase {
  size_t offset;
  const Special* special;
};

std::vector<RunCase> run_cases() {
  std::vector<RunCase> cases;
  for (const size_t offset : {0ul, 15ul, 16ul, 16383ul, 16384ul, 32767ul, 32768ul, 131070ul,
                              131071ul, 131072ul, 131073ul, 262144ul, 300000ul}) {
    for (const Special& special : kSpecials) cases.push_back({offset, &special});
  }
  return cases;
}

class WriterRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(WriterRuns, LineAmongPlainLinesComesOutAsTheRulesSay) {
  const RunCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.file("test.ini");
  const std::string before = plain_lines(c.offset);
  const std::string after = plain_lines(150 * 1024);
  writer_test::write_file(path, before + c.special->line + "\n" + after);

  ASSERT_EQ(ini_write_key("Sec", "Key", "v", path.c_str()), 0);

  const bool target = c.special->line == "[Sec]";
  const std::string expected =
      before + c.special->kept + "\n" + after + (target ? "" : "\n[Sec]\n") + "Key = v\n";
  const std::string got = writer_test::read_file(path);
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected) << "first difference at byte "
                               << std::mismatch(got.begin(), got.end(), expected.begin()).first -
                                      got.begin();
}

INSTANTIATE_TEST_SUITE_P(Offsets, WriterRuns, ::testing::ValuesIn(run_cases()),
                         [](const ::testing::TestParamInfo<RunCase>& info) {
                           return std::string(info.param.special->name) + "_at_" +
                                  std::to_string(info.param.offset);
                         });

}  // namespace
