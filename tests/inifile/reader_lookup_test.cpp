// Lookups pass over the lines before their section without parsing them, so
// they are held here to the plain rule the header states: rewind, then read
// entry after entry until the section's first header, then its key. Every
// lookup is run both ways, on two handles of the same file read through the
// same buffering, and must end in the same place: the same result, state,
// section, key, value and stream position. The files put lines that look
// like headers, and headers that are easy to miss, around the sections.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "reader_support.h"

namespace inifile_test {
namespace {

using namespace std::string_literals;

bool same_ascii_name(const char* a, const char* b) {
  for (;; ++a, ++b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(*a) != lower(*b)) return false;
    if (*a == '\0') return true;
  }
}

// The lookup as the header describes it, built from the public calls.
int lookup_entry_by_entry(IniFile* handle, const char* section_name, const char* key_name) {
  ini_rewind(handle);
  bool in_section = false;
  while (ini_next_entry(handle) == 0) {
    const int kind = kind_of(handle);
    if (in_section) {
      if (kind == INI_ENTRY_SECTION) return -1;
      if (kind == INI_ENTRY_KEYVALUE && same_ascii_name(handle->key, key_name)) return 0;
    } else if (kind == INI_ENTRY_SECTION && same_ascii_name(handle->section, section_name)) {
      if (key_name == nullptr) return 0;
      in_section = true;
    }
  }
  return -1;
}

struct Outcome {
  int result;
  unsigned state;
  Entry entry;
  long position;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* out) {
  *out << "{result " << o.result << ", state " << o.state << ", ";
  PrintTo(o.entry, out);
  *out << ", position " << o.position << "}";
}

Outcome outcome_of(IniFile* handle, int result) {
  return {result, handle->state, current_entry(handle), position_of(handle)};
}

struct Query {
  std::string section;
  std::optional<std::string> key;
};

struct LookupFile {
  const char* name;
  std::string bytes;
  std::vector<Query> queries;
};

const std::string kLongValue(3000, 'v');

const LookupFile kFiles[] = {
    {"header_is_the_first_line", "[S]\nk = 1\n", {{"S", "k"}, {"S", {}}, {"s", "K"}}},
    {"crlf_lines",
     "a = 1\r\n[S]\r\nk = 1\r\n[T]  \r\nk = 2\r\n",
     {{"S", "k"}, {"T", "k"}, {"T", {}}, {"U", "k"}}},
    {"header_with_comment_and_blanks",
     "x = 1\n[S] ; note\n\tk = no\nk = 1\n[T]\t \n",
     {{"S", "k"}, {"S", "\tk"}, {"T", {}}}},
    {"lines_that_start_like_the_header",
     "[S]x\n[S] = fake\n[S]]\n[S;]\n[ S]\n  [S]\n[S]\nk = 1\n",
     {{"S", "k"}, {"S]", {}}, {"S", {}}, {"[S]", "fake"}, {"S]", "k"}}},
    {"brackets_inside_lines",
     "k = [S]\nv = x\n[S]\n;[T]\nk = [T]\n [T]\n[T]\nk = 2\n",
     {{"S", "k"}, {"T", "k"}, {"T", {}}}},
    {"key_lines_that_look_like_headers",
     "[S]\n[k] = 1\n[T] = 2\nk = 3\n[T]\n[k]=4\n",
     {{"S", "[k]"}, {"S", "[T]"}, {"S", "k"}, {"T", "[k]"}, {"T", "k"}}},
    {"nul_bytes_before_and_in_headers",
     "a\0[S]\n\0[S]\nb = \0\n[S\0]\n[S]\0 = x\n[S]\nk = 1\n"s,
     {{"S", "k"}, {"S", {}}}},
    {"long_lines_around_the_header",
     "x = " + kLongValue + "[S]\n[S]" + kLongValue + "\n[S]\nk = " + kLongValue + "\nk2 = 2\n",
     {{"S", "k"}, {"S", "k2"}, {"S", {}}}},
    {"header_longer_than_a_read",
     "[" + std::string(INI_LINE_SIZE, 'n') + "]\n[n]\nk = 1\n",
     {{std::string(INI_LINE_SIZE, 'n'), {}},
      {std::string(INI_LINE_SIZE - 3, 'n'), {}},
      {"n", "k"}}},
    {"second_section_of_the_name",
     "[S]\na = 1\n[T]\n[s]\nb = 2\n",
     {{"S", "a"}, {"S", "b"}, {"s", "b"}, {"T", "b"}}},
    {"names_that_extend_each_other",
     "[Se]\nk = 1\n[Sec]\nk = 2\n[Sect]\nk = 3\n[]\nk = 4\n",
     {{"Sec", "k"}, {"Se", "k"}, {"Sect", "k"}, {"", "k"}, {"S", "k"}}},
    {"no_newline_at_the_end", "a = 1\n[S]\nk = 1", {{"S", "k"}, {"S", "x"}, {"T", {}}}},
    {"empty_file", "", {{"S", "k"}, {"S", {}}}},
};

// Many sections, padded so that headers and the newlines before them fall
// on every offset of the stream buffers below, among lines that resemble
// them.
LookupFile generated_file() {
  LookupFile file{"generated", "", {}};
  for (int i = 0; i < 150; ++i) {
    const std::string name = "Sec" + std::to_string(i % 60);
    file.bytes += std::string(i % 23, 'p') + "\n";
    if (i % 7 == 0) file.bytes += "[" + name + "] = looks like a header\n";
    if (i % 11 == 0) file.bytes += "v = \"[" + name + "]\"\r\n";
    file.bytes += "[" + name + "]" + std::string(i % 3, ' ') + "\n";
    file.bytes += "Key" + std::to_string(i % 5) + " = " + std::to_string(i) + "\n";
    if (i % 13 == 0) file.bytes += "k = " + std::string(2100 + i, 'x') + "\n";
  }
  for (int i = 0; i < 62; i += 3) {
    file.queries.push_back({"Sec" + std::to_string(i), "Key" + std::to_string(i % 5)});
    file.queries.push_back({"sec" + std::to_string(i), "KEY" + std::to_string((i + 1) % 5)});
    file.queries.push_back({"Sec" + std::to_string(i), {}});
  }
  return file;
}

// A handle that reads in place has no stream buffer to set.
void set_buffer(IniFile* handle, const Buffering& buffering, std::vector<char>& buffer) {
  if (handle->stream == nullptr) return;
  if (buffering.mode == _IONBF) {
    ASSERT_EQ(std::setvbuf(handle->stream, nullptr, _IONBF, 0), 0);
  } else if (buffering.size != 0) {
    buffer.resize(buffering.size);
    ASSERT_EQ(std::setvbuf(handle->stream, buffer.data(), _IOFBF, buffer.size()), 0);
  }
}

// Runs the file's queries one after another on both handles, each query
// also with ini_get_string.
void expect_same_lookups(const LookupFile& file, const Buffering& buffering) {
  const std::string path = write_scratch_file(file.bytes);
  std::vector<char> fast_buffer, reference_buffer;
  OpenFile fast(path), reference(path);
  set_buffer(fast.get(), buffering, fast_buffer);
  set_buffer(reference.get(), buffering, reference_buffer);
  for (const Query& q : file.queries) {
    const char* key = q.key ? q.key->c_str() : nullptr;
    const std::string query = "[" + q.section + "] " + (q.key ? *q.key : "(null)");
    const Outcome expected =
        outcome_of(reference.get(), lookup_entry_by_entry(reference.get(), q.section.c_str(), key));
    EXPECT_EQ(outcome_of(fast.get(), ini_find(fast.get(), q.section.c_str(), key)), expected)
        << query;

    const char* value = "untouched";
    const int result = ini_get_string(fast.get(), q.section.c_str(), key, &value);
    EXPECT_EQ(outcome_of(fast.get(), result), expected) << "ini_get_string " << query;
    if (result == 0) {
      EXPECT_EQ(text_or_null(value), expected.entry.value) << query;
    }

    // What follows the lookup reads on from where it stopped.
    if (expected.result == 0) {
      const int next_expected = ini_next_entry(reference.get());
      EXPECT_EQ(outcome_of(fast.get(), ini_next_entry(fast.get())),
                outcome_of(reference.get(), next_expected))
          << "entry after " << query;
    }
  }
}

class LookupTest : public ::testing::TestWithParam<Buffering> {};

TEST_P(LookupTest, EndsWhereAnEntryByEntryLookupEnds) {
  for (const LookupFile& file : kFiles) {
    SCOPED_TRACE(file.name);
    expect_same_lookups(file, GetParam());
  }
}

TEST_P(LookupTest, EndsWhereAnEntryByEntryLookupEndsAcrossRefills) {
  expect_same_lookups(generated_file(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Buffers, LookupTest, ::testing::ValuesIn(kBufferings),
                         [](const auto& info) { return std::string(info.param.name); });

// The cases above compare two ways of looking; these pin down what the
// passed-over lines must not hide.
struct Expected {
  const char* name;
  std::string bytes;
  const char* section;
  const char* key;
  int result;
  const char* value;
};

void PrintTo(const Expected& e, std::ostream* out) { *out << e.name; }

const Expected kExpected[] = {
    {"header_after_a_line_that_only_looks_like_it", "[S]x\n[S] = 1\n[S]\nk = real\n", "S", "k", 0,
     "real"},
    {"header_after_crlf", "a = 1\r\n[S]\r\nk = v\r\n", "S", "k", 0, "v"},
    {"bracket_in_a_value_is_no_header", "k = 1\nv = [S]\nk = 2\n", "S", "k", -1, nullptr},
    {"indented_header_is_no_header", "  [S]\nk = 1\n", "S", "k", -1, nullptr},
    {"header_after_a_nul_is_no_header", "\0[S]\nk = 1\n"s, "S", "k", -1, nullptr},
    {"tail_of_a_long_line_is_no_header", "x = " + kLongValue + "[S]\nk = 1\n", "S", "k", -1,
     nullptr},
    {"key_line_like_a_header_is_found_as_a_key", "[S]\n[T] = 2\n[T]\n", "S", "[T]", 0, "2"},
    {"header_case_ignored", "[sEc]\nKey = 3\n", "SeC", "kEY", 0, "3"},
};

class LookupCase : public ::testing::TestWithParam<Expected> {};

TEST_P(LookupCase, FindsWhatTheRulesSay) {
  const Expected& c = GetParam();
  OpenFile file(write_scratch_file(c.bytes));
  const char* value = nullptr;
  EXPECT_EQ(ini_get_string(file.get(), c.section, c.key, &value), c.result);
  if (c.value != nullptr) {
    EXPECT_STREQ(value, c.value);
  }
}

INSTANTIATE_TEST_SUITE_P(Files, LookupCase, ::testing::ValuesIn(kExpected),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace inifile_test
