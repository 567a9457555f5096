// The handle's life: opening, reading to the end, rewinding, where lookups
// stop, what the getters store, and the calls that are refused.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "reader_support.h"

namespace inifile_test {
namespace {

// Runs handles through their whole life with scratch files: open, read to the end, rewind, look
// up, store results, refuse bad calls. Most tests compare the handle's public fields directly,
// because state, section, key and value are where a read or lookup leaves its result. Two tables
// drive the broader checks: one pairs each lookup with its stopping place and the entry read after
// it, the others wrap calls in a common signature so one loop can demand the same refusal from
// each. Refusal tests take a snapshot before the call and compare it afterwards, and also check
// that output variables keep their starting values.
const std::string null = "(null)";
// The kind bits are absent here, so comparing the whole state with this also proves that no entry
// kind is left over at the end.
constexpr uint16_t kAtEnd = INI_STATE_OPEN | INI_STATE_EOF;

// Each entry is taken before the next read, since key and value point into the handle's line
// buffer. Any nonzero result ends the loop, so callers check the state or the full list as well.
std::vector<Entry> read_to_end(IniFile* handle) {
  std::vector<Entry> entries;
  while (ini_next_entry(handle) == 0) entries.push_back(current_entry(handle));
  return entries;
}

// Closing the stream flushes the text, so it is in the file before the caller reads again. A
// failed ASSERT leaves only this helper, not the calling test.
void append_to(const std::string& path, const char* text) {
  FILE* file = std::fopen(path.c_str(), "ae");
  ASSERT_NE(file, nullptr);
  std::fputs(text, file);
  std::fclose(file);
}

TEST(Open, GivesAFreshHandleOnAPrivateDescriptor) {
  const std::string path = write_scratch_file("k = v\n");
  OpenFile file(path);
  ASSERT_NE(file.get(), nullptr);
  EXPECT_EQ(file->state, INI_STATE_OPEN);
  EXPECT_EQ(file->section, nullptr);
  EXPECT_EQ(file->key, nullptr);
  EXPECT_EQ(file->value, nullptr);
  ASSERT_NE(file->path, nullptr);
  // The pointers must differ while the text agrees: the handle keeps its own copy of the path and
  // does not depend on the caller's string.
  EXPECT_NE(file->path, path.c_str());
  EXPECT_STREQ(file->path, path.c_str());
  const std::string zeros(INI_LINE_SIZE, '\0');
  EXPECT_EQ(std::memcmp(file->line, zeros.data(), INI_LINE_SIZE), 0);
  // A handle that reads in place has no stream, and then there is no descriptor to ask about.
  if (file->stream != nullptr) {
    EXPECT_TRUE(fcntl(fileno(file->stream), F_GETFD) & FD_CLOEXEC);
  }
}

TEST(Open, MissingFileLeavesNullBehind) {
  // Starting from a non-null pointer makes the later null check meaningful: only a write by the
  // failed open can produce it.
  IniFile dummy{};
  IniFile* handle = &dummy;
  EXPECT_EQ(open_handle(&handle, (scratch_dir() / "missing.ini").c_str()), -1);
  EXPECT_EQ(handle, nullptr);
}

TEST(Open, RefusesNullArguments) {
  const std::string path = write_scratch_file("k = v\n");
  EXPECT_EQ(open_handle(nullptr, path.c_str()), -1);
  IniFile dummy{};
  IniFile* handle = &dummy;
  // A null path is refused like a missing file: the output pointer is still set to null.
  EXPECT_EQ(open_handle(&handle, nullptr), -1);
  EXPECT_EQ(handle, nullptr);
}

TEST(Close, AcceptsNull) { EXPECT_EQ(ini_close(nullptr), 0); }

TEST(EndOfFile, EmptyFileEndsAtOnce) {
  OpenFile file(write_scratch_file(""));
  EXPECT_EQ(ini_next_entry(file.get()), -1);
  EXPECT_EQ(file->state, kAtEnd);
  // The lookup starts again from the top, finds nothing and must come back to exactly the same end
  // state.
  EXPECT_EQ(ini_find(file.get(), "any", nullptr), -1);
  EXPECT_EQ(file->state, kAtEnd);
}

TEST(EndOfFile, StaysAtEndUntilRewound) {
  const std::string path = write_scratch_file("first = 1\n[S]\nsecond = 2\n");
  OpenFile file(path);
  EXPECT_EQ(read_to_end(file.get()).size(), 3u);
  EXPECT_EQ(file->state, kAtEnd);
  // The last entry belonged to section S, yet reaching the end clears the section along with key
  // and value.
  EXPECT_EQ(file->section, nullptr);
  EXPECT_EQ(file->key, nullptr);
  EXPECT_EQ(file->value, nullptr);

  // Lines that arrive after the end are not read until a rewind.
  append_to(path, "third = 3\n");
  // The file now has an unread line, so only the remembered end state can make this read fail.
  EXPECT_EQ(ini_next_entry(file.get()), -1);
  EXPECT_EQ(file->state, kAtEnd);

  EXPECT_EQ(ini_rewind(file.get()), 0);
  EXPECT_EQ(file->state, INI_STATE_OPEN);
  const std::vector<Entry> expected = {{INI_ENTRY_KEYVALUE, null, "first", "1"},
                                       {INI_ENTRY_SECTION, "S", null, null},
                                       {INI_ENTRY_KEYVALUE, "S", "second", "2"},
                                       {INI_ENTRY_KEYVALUE, "S", "third", "3"}};
  EXPECT_EQ(read_to_end(file.get()), expected);
}

TEST(Rewind, KeepsSectionKeyAndValue) {
  OpenFile file(write_scratch_file("first = 1\n[S]\nsecond = 2\n"));
  // Three reads pass "first = 1" and the header, and leave the handle on "second = 2" in section
  // S.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(ini_next_entry(file.get()), 0);
  // The addresses are kept, not the texts, so the comparison after the rewind shows that the
  // fields themselves were left alone.
  const char* section = file->section;
  const char* key = file->key;
  const char* value = file->value;

  EXPECT_EQ(ini_rewind(file.get()), 0);
  EXPECT_EQ(file->state, INI_STATE_OPEN);
  EXPECT_EQ(file->section, section);
  EXPECT_EQ(file->key, key);
  EXPECT_EQ(file->value, value);

  // The entry before the first header still finds the header read last.
  ASSERT_EQ(ini_next_entry(file.get()), 0);
  // On a fresh handle this entry would have no section. After a rewind it reports S, because only
  // a header or the end of the file changes the section.
  EXPECT_EQ(current_entry(file.get()), (Entry{INI_ENTRY_KEYVALUE, "S", "first", "1"}));
}

// Where a lookup leaves the handle, and what the next read then gives.
const char kLookupFile[] =
    "orphan = 0\n"
    "[Main]\n"
    "key = v1\n"
    "   key = indented\n"
    "count = 7\n"
    "[ Main ]\n"
    "other = 1\n"
    "[main]\n"
    "late = 2\n"
    "[Tail]\n"
    "bare line\n"
    "   indented = 1\n"
    "last = 9\n";

struct LookupCase {
  const char* section;
  const char* key;
  int result;
  std::optional<Entry> stop;  // nullopt: the lookup ran to the end of the file
  std::optional<Entry> next;  // what ini_next_entry reads after it
};

// Section and key names match without regard to case, but blanks count: "[ Main ]" is not "Main",
// and "   key" is a different key from "key". That is why "indented" misses the line "   indented
// = 1". "bare line" misses too, since a line without a separator gives a value and no key. A
// failed search stops on the header that closes the section, or at the end if none follows, as in
// Tail.
const LookupCase kLookups[] = {
    {"Main", "key", 0, Entry{INI_ENTRY_KEYVALUE, "Main", "key", "v1"},
     Entry{INI_ENTRY_KEYVALUE, "Main", "   key", "indented"}},
    {"MAIN", "COUNT", 0, Entry{INI_ENTRY_KEYVALUE, "Main", "count", "7"},
     Entry{INI_ENTRY_SECTION, " Main ", null, null}},
    {"Main", "   key", 0, Entry{INI_ENTRY_KEYVALUE, "Main", "   key", "indented"},
     Entry{INI_ENTRY_KEYVALUE, "Main", "count", "7"}},
    {"Main", nullptr, 0, Entry{INI_ENTRY_SECTION, "Main", null, null},
     Entry{INI_ENTRY_KEYVALUE, "Main", "key", "v1"}},
    // Only the first section of a name is searched, up to the next header.
    {"Main", "late", -1, Entry{INI_ENTRY_SECTION, " Main ", null, null},
     Entry{INI_ENTRY_KEYVALUE, " Main ", "other", "1"}},
    {"Main", "orphan", -1, Entry{INI_ENTRY_SECTION, " Main ", null, null},
     Entry{INI_ENTRY_KEYVALUE, " Main ", "other", "1"}},
    {" Main ", "other", 0, Entry{INI_ENTRY_KEYVALUE, " Main ", "other", "1"},
     Entry{INI_ENTRY_SECTION, "main", null, null}},
    {"Tail", "last", 0, Entry{INI_ENTRY_KEYVALUE, "Tail", "last", "9"}, std::nullopt},
    {"Tail", "bare line", -1, std::nullopt, std::nullopt},
    {"Tail", "indented", -1, std::nullopt, std::nullopt},
    {"Nowhere", "key", -1, std::nullopt, std::nullopt},
    {"Nowhere", nullptr, -1, std::nullopt, std::nullopt},
};

// The null key is replaced by text because streaming a null character pointer is undefined.
void PrintTo(const LookupCase& row, std::ostream* out) {
  *out << "lookup of [" << row.section << "] " << (row.key ? row.key : "(null)");
}

// Masking out the kind bits leaves INI_STATE_OPEN alone, so an entry is accepted only if the end
// bit is clear. At the end, the section must be gone as well.
void expect_entry_or_end(IniFile* handle, const std::optional<Entry>& expected) {
  if (expected) {
    EXPECT_EQ(current_entry(handle), *expected);
    EXPECT_EQ(handle->state & ~INI_KIND_MASK, INI_STATE_OPEN);
  } else {
    EXPECT_EQ(handle->state, kAtEnd);
    EXPECT_EQ(handle->section, nullptr);
  }
}

class LookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(LookupTest, StopsWhereExpected) {
  const LookupCase& row = GetParam();
  OpenFile file(write_scratch_file(kLookupFile));
  // Start every lookup from the end state, which it must leave.
  ASSERT_EQ(ini_find(file.get(), "Nowhere", "x"), -1);
  ASSERT_EQ(file->state, kAtEnd);

  EXPECT_EQ(ini_find(file.get(), row.section, row.key), row.result);
  expect_entry_or_end(file.get(), row.stop);
  // Reading one entry further shows where the stream really stands, which the fields alone cannot.
  // For "last" in Tail the lookup succeeds and this read then meets the end.
  EXPECT_EQ(ini_next_entry(file.get()), row.next ? 0 : -1);
  expect_entry_or_end(file.get(), row.next);
}

INSTANTIATE_TEST_SUITE_P(Lookups, LookupTest, ::testing::ValuesIn(kLookups));

TEST(Getters, StoreOnlyWhatTheyFound) {
  OpenFile file(write_scratch_file(kLookupFile));
  const char* const untouched = "untouched";
  const char* text = untouched;
  EXPECT_EQ(ini_get_string(file.get(), "Tail", "missing", &text), -1);
  // Compares addresses, so even storing another pointer to equal text would fail.
  EXPECT_EQ(text, untouched);
  int32_t number = 12345;
  EXPECT_EQ(ini_get_int(file.get(), "Tail", "missing", &number), -1);
  EXPECT_EQ(number, 12345);
  int16_t small = 321;
  EXPECT_EQ(ini_get_short(file.get(), "Tail", "missing", &small), -1);
  EXPECT_EQ(small, 321);

  // "main" matches the earlier [Main], where count is 7; the later [main] is never reached.
  EXPECT_EQ(ini_get_string(file.get(), "main", "count", &text), 0);
  EXPECT_STREQ(text, "7");
  EXPECT_EQ(text, file->value) << "a view into the line, not a copy";

  text = untouched;
  EXPECT_EQ(ini_get_string(file.get(), "Tail", nullptr, &text), 0);
  // With a null key the lookup succeeds on the header, which has no value, so null is stored over
  // the old pointer.
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(kind_of(file.get()), INI_ENTRY_SECTION);
}

// What a refused call may not change.
struct Snapshot {
  uint16_t state;
  const char* section;
  // A copy of the text, since the bytes behind an unchanged section pointer could still be
  // overwritten.
  std::string section_text;
  const char* key;
  const char* value;
  long position;
  // Key and value are compared by address here, the section by address and by text.
  bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot_of(const IniFile* handle) {
  // Without a stream the position is -2, which cannot be confused with the -1 that ftell returns
  // on failure.
  return {handle->state, handle->section, text_or_null(handle->section),
          handle->key,   handle->value,   handle->stream ? std::ftell(handle->stream) : -2};
}

void PrintTo(const Snapshot& s, std::ostream* out) {
  *out << "{state " << s.state << ", section " << s.section_text << ", position " << s.position
       << "}";
}

// Every call that takes a handle, with outputs that must stay untouched.
struct Outputs {
  // These starting values do not occur in the files the refusal tests read, so a stray store shows
  // up.
  const char* text = "untouched";
  int32_t number = 777;
  int16_t small = 77;
};

// Gives calls with different outputs one signature; a lambda ignores the outputs its call does not
// use.
struct HandleCall {
  const char* name;
  std::function<int(IniFile*, Outputs&)> call;
};

const HandleCall kHandleCalls[] = {
    {"rewind", [](IniFile* h, Outputs&) { return ini_rewind(h); }},
    {"next_entry", [](IniFile* h, Outputs&) { return ini_next_entry(h); }},
    {"find", [](IniFile* h, Outputs&) { return ini_find(h, "S", "k"); }},
    {"find_section", [](IniFile* h, Outputs&) { return ini_find(h, "S", nullptr); }},
    {"get_string", [](IniFile* h, Outputs& o) { return ini_get_string(h, "S", "k", &o.text); }},
    {"get_int", [](IniFile* h, Outputs& o) { return ini_get_int(h, "S", "k", &o.number); }},
    {"get_short", [](IniFile* h, Outputs& o) { return ini_get_short(h, "S", "k", &o.small); }},
};

void expect_outputs_untouched(const Outputs& outputs) {
  // Compares with a new object, so the starting values are written down in one place only.
  const Outputs fresh;
  EXPECT_STREQ(outputs.text, fresh.text);
  EXPECT_EQ(outputs.number, fresh.number);
  EXPECT_EQ(outputs.small, fresh.small);
}

TEST(Refusals, NullHandle) {
  for (const HandleCall& c : kHandleCalls) {
    Outputs outputs;
    EXPECT_EQ(c.call(nullptr, outputs), -1) << c.name;
    expect_outputs_untouched(outputs);
  }
}

// A record without INI_STATE_OPEN, as a closed handle would be. Its stream is
// null, so a call that touched it instead of refusing would crash.
TEST(Refusals, HandleThatIsNotOpen) {
  char line[INI_LINE_SIZE] = "k = v";
  char section[] = "S";
  // No bits at all, the end bit alone, and an entry kind alone: each lacks INI_STATE_OPEN, and
  // neither of the other bits may pass for it.
  for (uint16_t state : {uint16_t{0}, uint16_t{INI_STATE_EOF}, uint16_t{INI_ENTRY_KEYVALUE}}) {
    for (const HandleCall& c : kHandleCalls) {
      // Built anew for each call, so damage from one cannot affect the next. The value points at
      // offset 4 of "k = v", which is the "v".
      IniFile closed{nullptr, nullptr, line, section, line, line + 4, state};
      const Snapshot before = snapshot_of(&closed);
      Outputs outputs;
      EXPECT_EQ(c.call(&closed, outputs), -1) << c.name << " with state " << state;
      EXPECT_EQ(snapshot_of(&closed), before) << c.name;
      expect_outputs_untouched(outputs);
    }
  }
}

TEST(Refusals, NextEntryAtEndReadsNothing) {
  OpenFile file(write_scratch_file("[S]\nk = v\n"));
  ASSERT_EQ(ini_next_entry(file.get()), 0);
  // The end bit is set by hand while "k = v" is still unread, so the refusal can come only from
  // the bit and not from running out of data.
  file->state |= INI_STATE_EOF;
  const Snapshot before = snapshot_of(file.get());
  EXPECT_EQ(ini_next_entry(file.get()), -1);
  EXPECT_EQ(snapshot_of(file.get()), before);
}

// Null arguments the calls cannot work with, on a handle that sits on an entry.
struct ArgumentCall {
  const char* name;
  std::function<int(IniFile*, Outputs&)> call;
};

// A null key is missing from the find and get_string rows because there it is valid and means the
// section header. The number getters need a key, as a header has no value to convert.
const ArgumentCall kNullArguments[] = {
    {"find without section", [](IniFile* h, Outputs&) { return ini_find(h, nullptr, "k"); }},
    {"get_string without section",
     [](IniFile* h, Outputs& o) { return ini_get_string(h, nullptr, "k", &o.text); }},
    {"get_string without output",
     [](IniFile* h, Outputs&) { return ini_get_string(h, "S", "k", nullptr); }},
    {"get_int without section",
     [](IniFile* h, Outputs& o) { return ini_get_int(h, nullptr, "k", &o.number); }},
    {"get_int without key",
     [](IniFile* h, Outputs& o) { return ini_get_int(h, "S", nullptr, &o.number); }},
    {"get_int without output",
     [](IniFile* h, Outputs&) { return ini_get_int(h, "S", "k", nullptr); }},
    {"get_short without section",
     [](IniFile* h, Outputs& o) { return ini_get_short(h, nullptr, "k", &o.small); }},
    {"get_short without key",
     [](IniFile* h, Outputs& o) { return ini_get_short(h, "S", nullptr, &o.small); }},
    {"get_short without output",
     [](IniFile* h, Outputs&) { return ini_get_short(h, "S", "k", nullptr); }},
};

TEST(Refusals, NullArguments) {
  OpenFile file(write_scratch_file("[S]\nk = 5\nnext = 6\n"));
  ASSERT_EQ(ini_next_entry(file.get()), 0);
  // The second read lands on "k = 5" with "next = 6" still ahead, so a refused call that rewound
  // or read on would change the snapshot.
  ASSERT_EQ(ini_next_entry(file.get()), 0);
  for (const ArgumentCall& c : kNullArguments) {
    // Taken again for each row, so one failing call does not make the later rows fail too.
    const Snapshot before = snapshot_of(file.get());
    Outputs outputs;
    EXPECT_EQ(c.call(file.get(), outputs), -1) << c.name;
    EXPECT_EQ(snapshot_of(file.get()), before) << c.name;
    expect_outputs_untouched(outputs);
  }
}

}  // namespace
}  // namespace inifile_test
