// After the writer sets a key, the reader finds exactly the new value, and
// every other entry it hands out is as it was: first for a few chosen
// changes, then for many seeded random ones, where every call must either
// read back as the header promises or be refused with the file untouched.
#include <gtest/gtest.h>

#include <errno.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "driver_managers.h"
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
    entries.emplace_back(file->section ? file->section : "", file->state & INI_KIND_MASK,
                         file->key ? file->key : "", file->value ? file->value : "");
  }
  ini_close(file);
  return entries;
}

bool is_target(const Entry& entry, const std::string& section, const std::string& key) {
  return std::get<0>(entry) == section && std::get<1>(entry) == INI_ENTRY_KEYVALUE &&
         std::get<2>(entry) == key;
}

bool is_header_of(const Entry& entry, const std::string& section) {
  return std::get<0>(entry) == section && std::get<1>(entry) == INI_ENTRY_SECTION;
}

std::vector<Entry> without(std::vector<Entry> entries, const std::string& section,
                           const std::string& key) {
  std::erase_if(entries, [&](const Entry& entry) { return is_target(entry, section, key); });
  return entries;
}

// A set into a section the file lacks adds its header as well.
std::vector<Entry> without_new_header(std::vector<Entry> after, const std::vector<Entry>& before,
                                      const std::string& section) {
  const bool had_section = std::any_of(before.begin(), before.end(), [&](const Entry& entry) {
    return is_header_of(entry, section);
  });
  if (!had_section)
    std::erase_if(after, [&](const Entry& entry) { return is_header_of(entry, section); });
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
  EXPECT_EQ(std::count_if(
                after.begin(), after.end(),
                [&](const Entry& entry) { return is_target(entry, change.section, change.key); }),
            1);

  IniFile* file = nullptr;
  ASSERT_EQ(ini_open(&file, path.c_str()), 0);
  const char* found = nullptr;
  EXPECT_EQ(ini_get_string(file, change.section, change.key, &found), 0);
  EXPECT_STREQ(found, change.value);
  ini_close(file);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, WriterRoundTrip,
    ::testing::Values(Change{"Main", "Key", "new"}, Change{"Main", "Key", "with ; semicolon"},
                      Change{"Main", "Key", "several spaced words"}, Change{"Main", "added", "x"},
                      Change{"Other", "count", "42"}, Change{"Fresh", "k", "v"},
                      Change{"Main", "path", "100%s sure"},
                      Change{"Main", "path", "SET a=1; SET b=2"}, Change{"Other", "Key", "k=v=w"},
                      Change{"Fresh", "q", "it's x;y"}));

// ---- What the driver managers read back --------------------------------------

// A value set by the writer, as unixODBC and iODBC read it through their own
// libraries, wherever its line goes. Plain values, '=' included, come back
// as written; a value holding ';' comes back with the quotes the writer puts
// around it, which neither driver manager takes off.
struct ManagerCase {
  const char* value;
  const char* managers_read;
};

void PrintTo(const ManagerCase& row, std::ostream* out) { *out << "value \"" << row.value << "\""; }

const ManagerCase kManagerCases[] = {
    {"k=v=w", "k=v=w"},
    {"SET a=1, b=2", "SET a=1, b=2"},
    {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
     "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"},
    {"it's", "it's"},
    {"[Other]", "[Other]"},
    {"a\tb", "a\tb"},
    {"a;b", "\"a;b\""},
    {"a\"b;c", "'a\"b;c'"},
};

class WriterDriverManagers : public ::testing::TestWithParam<ManagerCase> {};

TEST_P(WriterDriverManagers, ReadTheValueSet) {
  DRIVER_MANAGERS_NEEDED();
  const ManagerCase& row = GetParam();
  const Change places[] = {
      {"Sales", "Port", row.value},    // replaced
      {"Sales", "Server", row.value},  // added at the end of the file
      {"Fresh", "Opt", row.value},     // in a new section
  };
  for (const Change& change : places) {
    ScratchDir dir;
    const std::string path = dir.file("odbc.ini");
    writer_test::write_file(path,
                            "[ODBC Data Sources]\nSales = Zephrane ANSI\n\n[Sales]\nPort = 5\n");
    ASSERT_EQ(ini_write_key(change.section, change.key, change.value, path.c_str()), 0);
    for (const auto& manager : driver_managers::kAll) {
      const driver_managers::Reading reading =
          driver_managers::read_key(manager, dir.path(), path, change.section, change.key);
      EXPECT_EQ(reading.error, "") << manager.name;
      EXPECT_EQ(reading.value, row.managers_read)
          << manager.name << ", " << change.section << "/" << change.key;
      EXPECT_EQ(driver_managers::read_key(manager, dir.path(), path, "Sales", "Port").value,
                std::string(change.key) == "Port" ? row.managers_read : "5")
          << manager.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Values, WriterDriverManagers, ::testing::ValuesIn(kManagerCases));

// ---- Seeded random changes -------------------------------------------------

// 100,000 cases in all, in shards that CTest can run side by side.
constexpr int kShards = 20;
constexpr int kCasesPerShard = 5000;

bool is_white(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_quote(char c) { return c == '"' || c == '\''; }
bool holds_any(const std::string& text, const char* bytes) {
  return text.find_first_of(bytes) != std::string::npos;
}
bool breaks_line(const std::string& text) { return holds_any(text, "\n\r"); }

// The refusals the header lists, written out again from its words.
bool section_refused(const std::string& section) {
  return section.size() > INI_HEADER_SIZE - 3 || holds_any(section, "\n\r];");
}

bool key_refused(const std::string& key) {
  return key.empty() || key[0] == '[' || is_white(key.front()) || is_white(key.back()) ||
         holds_any(key, "\n\r=;\"'");
}

bool leaves_quote_open(const std::string& value) {
  char open = '\0';
  for (char c : value) {
    if (open != '\0') {
      if (c == open) open = '\0';
    } else if (is_quote(c)) {
      open = c;
    }
  }
  return open != '\0';
}

bool value_refused(const std::string& value, bool comment_follows) {
  if (breaks_line(value)) return true;
  if (value.find(';') != std::string::npos) return holds_any(value, "\"") && holds_any(value, "'");
  return comment_follows && leaves_quote_open(value);
}

// What the header says the reader gives back for a value that was written.
std::string read_back(const std::string& value) {
  if (value.find(';') != std::string::npos) return value;
  size_t begin = 0;
  size_t end = value.size();
  while (begin < end && is_white(value[begin])) ++begin;
  while (end > begin && is_white(value[end - 1])) --end;
  if (end > begin && is_quote(value[begin]) && value[end - 1] == value[begin]) {
    ++begin;
    if (end > begin) --end;
  }
  return value.substr(begin, end - begin);
}

// Bytes that decide how a line reads come often; names and values are kept
// short so that they meet each other.
class Draw {
 public:
  explicit Draw(uint64_t seed) : bits_(seed) {}

  uint64_t below(uint64_t bound) { return bits_() % bound; }

  // Mostly plain text, often with the hard bytes, now and then a byte that
  // ends or splits a line.
  std::string text() {
    const uint64_t palette = below(10);
    std::string text;
    for (uint64_t size = below(13); size > 0; --size) text += byte(palette);
    return text;
  }

 private:
  char byte(uint64_t palette) {
    static const char kHard[] = ";=\"'[] \t";
    static const char kRare[] = "\n\r\v\f\xa0\xff";
    const uint64_t pick = below(8);
    if (palette >= 9 && pick == 0) return kRare[below(sizeof kRare - 1)];
    if (palette >= 5 && pick < 4) return kHard[below(sizeof kHard - 1)];
    for (;;) {
      const char c = static_cast<char>(' ' + below(95));
      if (palette >= 5 || !holds_any(std::string(1, c), ";\"'")) return c;
    }
  }

  std::mt19937_64 bits_;
};

// Where the key line goes. The fixed names are longer than any drawn one,
// so they never meet the target.
enum class Place {
  new_section_at_end,
  end_of_last_section,
  inserted_before_next_section,
  replaced,
  replaced_with_comment,
};
constexpr int kPlaces = 5;
const char* const kFixedBefore = "[Fixed Section Before]\nfixed_key_before_target = 1\n";
const char* const kFixedAfter = "[Fixed Section After]\nfixed_key_after_target = 2\n";

std::string file_for(Place place, const std::string& section, const std::string& key) {
  const std::string header = "[" + section + "]\n";
  switch (place) {
    case Place::new_section_at_end: return kFixedBefore;
    case Place::end_of_last_section:
      return std::string(kFixedBefore) + header + "other_key_in_target = 3\n";
    case Place::inserted_before_next_section:
      return header + "other_key_in_target = 3\n\n" + kFixedAfter;
    case Place::replaced:
      return std::string(kFixedBefore) + header + key + " = old\n" + kFixedAfter;
    case Place::replaced_with_comment: return header + key + "\t=  old value ; the old note\n";
  }
  return "";
}

// The folder's entries without the folder's own times: a call that read the
// file and then gave up may have made and removed its temporary file.
std::string describe_entries(const std::string& folder) {
  const std::string text = writer_test::describe_folder(folder);
  return text.substr(text.find('\n') + 1);
}

class WriterRandomChanges : public ::testing::TestWithParam<int> {};

TEST_P(WriterRandomChanges, ReadBackAsPromisedOrAreRefusedUntouched) {
  const int shard = GetParam();
  ScratchDir dir;
  const std::string path = dir.file("random.ini");
  int accepted = 0;
  int accepted_plain = 0;  // plain values under names that are fine: never refused
  int refused = 0;
  int failures = 0;
  for (int i = 0; i < kCasesPerShard && failures < 10; ++i) {
    const uint64_t seed = static_cast<uint64_t>(shard) * kCasesPerShard + static_cast<uint64_t>(i);
    Draw draw(seed);
    const std::string section = draw.text();
    const std::string key = draw.text();
    const std::string value = draw.text();
    const Place place = static_cast<Place>(draw.below(kPlaces));
    const bool comment_follows = place == Place::replaced_with_comment;
    const bool names_fine = !section_refused(section) && !key_refused(key);
    const bool plain_value = !holds_any(value, ";\"'\n\r");
    const bool must_refuse = !names_fine || value_refused(value, comment_follows);
    ASSERT_FALSE(names_fine && plain_value && must_refuse)
        << "the rules above refuse a plain value: " << seed;
    const std::string before_bytes = file_for(place, section, key);
    writer_test::write_file(path, before_bytes);
    const std::string before_folder = describe_entries(dir.path());
    const std::vector<Entry> before = must_refuse ? std::vector<Entry>{} : entries_of(path);

    errno = 0;
    const int result = ini_write_key(section.c_str(), key.c_str(), value.c_str(), path.c_str());
    const int error = errno;
    const std::string about = "seed " + std::to_string(seed) + ", place " +
                              std::to_string(static_cast<int>(place)) + ", file before:\n" +
                              before_bytes + "\nafter:\n" + writer_test::read_file(path);
    if (must_refuse) {
      ++refused;
      const bool ok =
          result == -1 && error == EINVAL && describe_entries(dir.path()) == before_folder;
      EXPECT_TRUE(ok) << "not refused untouched (result " << result << ", errno " << error << "); "
                      << about;
      failures += ok ? 0 : 1;
      continue;
    }
    ++accepted;
    if (plain_value) ++accepted_plain;
    if (result != 0) {
      ADD_FAILURE() << "refused (errno " << error << "); " << about;
      ++failures;
      continue;
    }
    const std::vector<Entry> after = entries_of(path);
    const bool others_kept = without_new_header(without(after, section, key), before, section) ==
                             without(before, section, key);
    const auto targets = std::count_if(after.begin(), after.end(), [&](const Entry& entry) {
      return is_target(entry, section, key);
    });
    IniFile* file = nullptr;
    const char* found = nullptr;
    const bool opened = ini_open(&file, path.c_str()) == 0;
    const bool got = opened && ini_get_string(file, section.c_str(), key.c_str(), &found) == 0;
    const std::string found_text = got && found != nullptr ? found : "(nothing)";
    ini_close(file);
    const bool ok = others_kept && targets == 1 && got && found_text == read_back(value);
    EXPECT_TRUE(ok) << "others kept " << others_kept << ", key lines " << targets << ", read back ["
                    << found_text << "] for [" << value << "]; " << about;
    failures += ok ? 0 : 1;
  }
  // Both outcomes must be well represented, or the shard proves little.
  if (failures == 0) {
    EXPECT_GT(accepted, kCasesPerShard / 4);
    EXPECT_GT(accepted_plain, kCasesPerShard / 8);
    EXPECT_GT(refused, kCasesPerShard / 10);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeded, WriterRandomChanges, ::testing::Range(0, kShards));

}  // namespace
