// After the writer sets a key, the reader finds exactly the new value, and
// every other entry it hands out is as it was. The values are those the two
// syntaxes agree on: the reader takes the last '=' of a line as the split and
// strips one pair of quotes around a value, and a lone quote hides what
// follows it, so a value holding '=', wrapped in quotes or with an unpaired
// quote reads back otherwise.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "inifile/inifile.h"
#include "writer_test_support.h"

namespace {

using writer_test::ScratchDir;

using Entry = std::tuple<std::string, int, std::string, std::string>;  // section, kind, key, value

std::vector<Entry> entries_of(const std::string& path) {
  std::vector<Entry> entries;
  IniFile* file = nullptr;
  if (ini_open(&file, path.c_str()) != 0) {
    ADD_FAILURE() << "reader cannot open " << path;
    return entries;
  }
  while (ini_next_entry(file) == 0) {
    entries.emplace_back(file->section ? file->section : "", file->state & INI_KIND_MASK, file->key ? file->key : "",
                         file->value ? file->value : "");
  }
  ini_close(file);
  return entries;
}

bool is_target(const Entry& entry, const std::string& section, const std::string& key) {
  return std::get<0>(entry) == section && std::get<1>(entry) == INI_ENTRY_KEYVALUE && std::get<2>(entry) == key;
}

bool is_header_of(const Entry& entry, const std::string& section) {
  return std::get<0>(entry) == section && std::get<1>(entry) == INI_ENTRY_SECTION;
}

std::vector<Entry> without(std::vector<Entry> entries, const std::string& section, const std::string& key) {
  std::erase_if(entries, [&](const Entry& entry) { return is_target(entry, section, key); });
  return entries;
}

// A set into a section the file lacks adds its header as well.
std::vector<Entry> without_new_header(std::vector<Entry> after, const std::vector<Entry>& before,
                                      const std::string& section) {
  const bool had_section =
      std::any_of(before.begin(), before.end(), [&](const Entry& entry) { return is_header_of(entry, section); });
  if (!had_section) std::erase_if(after, [&](const Entry& entry) { return is_header_of(entry, section); });
  return after;
}

const char* const kFile =
    "; settings\r\n"
    "top = 1\n"
    "[Main]\n"
    "name = \"quoted ; value\" ; why\n"
    "path=/usr/lib\n"
    "\n"
    "Key = old ; keep this\n"
    "bare line\n"
    "[Other]\n"
    "Key = other\n"
    "count = 0x1F\n";

struct Change {
  const char* section;
  const char* key;
  const char* value;
};

void PrintTo(const Change& change, std::ostream* out) {
  *out << change.section << "/" << change.key << "=" << change.value;
}

class WriterRoundTrip : public ::testing::TestWithParam<Change> {};

TEST_P(WriterRoundTrip, ReaderSeesTheNewValueAndEverythingElseUnchanged) {
  const Change& change = GetParam();
  ScratchDir dir;
  const std::string path = dir.file("round.ini");
  writer_test::write_file(path, kFile);
  const std::vector<Entry> before = entries_of(path);

  ASSERT_EQ(ini_write_key(change.section, change.key, change.value, path.c_str()), 0);

  const std::vector<Entry> after = entries_of(path);
  EXPECT_EQ(without_new_header(without(after, change.section, change.key), before, change.section),
            without(before, change.section, change.key));
  EXPECT_EQ(std::count_if(after.begin(), after.end(),
                          [&](const Entry& entry) { return is_target(entry, change.section, change.key); }),
            1);

  IniFile* file = nullptr;
  ASSERT_EQ(ini_open(&file, path.c_str()), 0);
  const char* found = nullptr;
  EXPECT_EQ(ini_get_string(file, change.section, change.key, &found), 0);
  EXPECT_STREQ(found, change.value);
  ini_close(file);
}

INSTANTIATE_TEST_SUITE_P(Changes, WriterRoundTrip,
                         ::testing::Values(Change{"Main", "Key", "new"}, Change{"Main", "Key", "with ; semicolon"},
                                           Change{"Main", "Key", "several spaced words"}, Change{"Main", "added", "x"},
                                           Change{"Other", "count", "42"}, Change{"Fresh", "k", "v"},
                                           Change{"Main", "path", "100%s sure"}));

}  // namespace
