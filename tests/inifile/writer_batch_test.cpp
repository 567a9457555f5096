// Many changes in one call: ini_write_keys must leave the file, and give
// every change the result, that ini_write_key called once per change would.
// Each case runs both ways on copies of the same file and compares; a few
// also pin the exact bytes, and seeded random files and batches look for
// what the chosen cases miss.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "inifile/inifile.h"
#include "writer_test_support.h"

namespace {

using namespace std::string_literals;
using writer_test::read_file;
using writer_test::ScratchDir;
using writer_test::write_file;

// The two pointers that may be null choose the kind of change: a null key removes the whole
// section, a key with a null value deletes that key, and both given is a set. The strings are
// borrowed, so whatever fills one in must outlive the calls; the tables here use string literals.
struct Change {
  const char* section;
  const char* key;
  const char* value;
};

// The hex escape ends at 'm' because that is not a hex digit, so the first byte is 1. No starting
// file in the tables or from random_file holds that byte, so the marker can't be mistaken for real
// content.
const std::string kMissing = "\x01missing";  // no file at all before the calls

// What one way of running the changes leaves: the file's bytes, and a pair of result and error for
// each change, in batch order.
struct Outcome {
  std::string file;  // kMissing when there is none
  std::vector<std::pair<int, int>> results;

  // Both halves count: a batch that leaves the right bytes but reports a different error for one
  // change is still unequal.
  bool operator==(const Outcome& other) const {
    return file == other.file && results == other.results;
  }
};

// Gives the text for a failed comparison. A change that went through, followed by one refused with
// EINVAL, ends the text with " 0/0 -1/22" where EINVAL is 22.
std::string describe(const Outcome& outcome) {
  std::string text = "file: «" + outcome.file + "»\nresults:";
  for (const auto& [result, error] : outcome.results)
    text += " " + std::to_string(result) + "/" + std::to_string(error);
  return text;
}

// Both ways run on the same path one after the other, so the file is unlinked first and nothing of
// the earlier run carries over. The result of unlink is ignored because there may be no file yet,
// and for kMissing the path simply stays absent.
void prepare(const std::string& path, const std::string& before) {
  unlink(path.c_str());
  if (before != kMissing) write_file(path, before);
}

// Asks whether the file exists before reading it, so that a file left empty ("") and no file at
// all (kMissing) are different outcomes.
Outcome look(const std::string& path, std::vector<std::pair<int, int>> results) {
  return {writer_test::file_exists(path) ? read_file(path) : kMissing, std::move(results)};
}

// The calls one at a time, as the header says the batch behaves: each
// change's own result, and none made after the first that waited out the lock.
Outcome one_at_a_time(const std::string& path, const std::string& before,
                      const std::vector<Change>& changes) {
  prepare(path, before);
  std::vector<std::pair<int, int>> results;
  // Set once a call fails with EWOULDBLOCK. From then on the loop makes no more calls and only
  // records that same failure, which keeps one result per change.
  bool stopped = false;
  for (const Change& change : changes) {
    if (stopped) {
      results.push_back({-1, EWOULDBLOCK});
      continue;
    }
    // Cleared before each call, so that a failure that sets no errno is recorded as 0 and not as
    // the error of an earlier change.
    errno = 0;
    const int result = ini_write_key(change.section, change.key, change.value, path.c_str());
    // errno means nothing after a success, so a change that went through is recorded as 0/0
    // whatever errno holds.
    results.push_back({result, result == 0 ? 0 : errno});
    stopped = result != 0 && errno == EWOULDBLOCK;
  }
  return look(path, results);
}

// Runs all the changes as one batch. The value returned for the whole batch is handed out only to
// a caller that asks for it through `returned`; the comparison itself uses the per-change results.
Outcome in_one_call(const std::string& path, const std::string& before,
                    const std::vector<Change>& changes, int* returned = nullptr) {
  prepare(path, before);
  std::vector<IniKeyChange> batch;
  // Each change starts with 7 as result and error, a value that no expected outcome holds, so a
  // change the batch forgot to report shows up as 7/7 and fails the comparison.
  for (const Change& change : changes)
    batch.push_back({change.section, change.key, change.value, 7, 7});
  const int result = ini_write_keys(batch.data(), batch.size(), path.c_str());
  if (returned != nullptr) *returned = result;
  std::vector<std::pair<int, int>> results;
  // The results are read back from the array itself, since ini_write_keys reports each change in
  // the entry that asked for it.
  for (const IniKeyChange& change : batch) results.push_back({change.result, change.error});
  return look(path, results);
}

// One row of the table. The name becomes part of the test's name, so it must be unique and made of
// letters, digits and underscores only.
struct Case {
  const char* name;
  std::string before;
  std::vector<Change> changes;
  std::string after;  // "" when only the comparison counts
};

// Takes the byte first and the count second, the reverse of the std::string constructor it calls:
// repeat('c', 3) is "ccc".
std::string repeat(char byte, size_t count) { return std::string(count, byte); }

// Lines of `width` bytes and their newlines, `count` of them.
std::string filler(size_t count, size_t width) {
  // The width covers the key as well as the padding, and must not be less than the key's length or
  // the unsigned subtraction wraps. With 9000 lines the longest key is "f8999 = ", 8 bytes, so a
  // width of 33 leaves 25 bytes of 'x'.
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    const std::string key = "f" + std::to_string(i) + " = ";
    text += key + repeat('x', width - key.size()) + "\n";
  }
  return text;
}

// The pinned bytes show details that a batch merging its changes could lose. In the first row x
// keeps its line's own spacing and becomes "x=4", while the new y is added as "y = 2". Setting a
// new k to "" and then to "2" must give "k =2", not the "k = 2" that writing only the last value
// as a new key would give.
std::vector<Case> cases() {
  // A single line of 102,410 bytes with its newline. Two rows share it, one changing its key twice
  // and one changing it once, and in both the whole comment must survive.
  const std::string huge_comment = "Key = 1 ;" + repeat('c', 100 * 1024) + "\n";
  return {
      {"sets_in_order",
       "[A]\nx=1\n",
       {{"A", "y", "2"}, {"B", "z", "3"}, {"A", "x", "4"}},
       "[A]\nx=4\ny = 2\n\n[B]\nz = 3\n"},
      {"duplicate_keys_last_wins",
       "[A]\nKey = 1 ; note\n",
       {{"A", "Key", "2"}, {"A", "Key", "3"}},
       "[A]\nKey = 3 ; note\n"},
      {"duplicate_new_key",
       "",
       {{"A", "k", "1"}, {"A", "k", "2"}, {"A", "K", "3"}},
       "\n[A]\nK = 3\n"},
      {"duplicate_empty_value_then_value", "", {{"A", "k", ""}, {"A", "k", "2"}}, "\n[A]\nk =2\n"},
      {"duplicate_blank_edged_values_before_comment",
       "[A]\nk = 1 ; c\n",
       {{"A", "k", " x "}, {"A", "k", "y"}, {"A", "k", "  "}, {"A", "k", "z"}},
       ""},
      {"duplicate_with_quoted_semicolons",
       "[A]\nk = 1 ; c\n",
       {{"A", "k", "a;b"}, {"A", "k", "it's"}},
       ""},
      {"refused_arguments_among_good_ones",
       "[A]\nx=1\n",
       {{"A", "x", "2"},
        {"A", "bad=key", "3"},
        {"A]", "y", "4"},
        {"A", "y", "line\nbreak"},
        {"A", "z", "5"}},
       "[A]\nx=2\nz = 5\n"},
      {"refused_on_its_line_among_good_ones",
       "[A]\nx = 1 ; keep\ny=2\n",
       {{"A", "x", "it's"}, {"A", "y", "3"}},
       "[A]\nx = 1 ; keep\ny=3\n"},
      {"refused_alone_leaves_the_section_untidied",
       "[Z]\nz=1  \n[A]\n\nx = 1 ; keep\n\n[B]\n",
       {{"A", "x", "it's"}, {"Z", "z", "2"}},
       "[Z]\nz=2\n\n[A]\n\nx = 1 ; keep\n\n[B]\n"},
      {"everything_refused_leaves_the_file_untouched",
       "[A]  \r\nx = 1 ; keep\r\n",
       {{"A", "x", "it's"}},
       "[A]  \r\nx = 1 ; keep\r\n"},
      {"refused_then_accepted_on_one_line",
       "[A]\nx = 1 ; keep\n",
       {{"A", "x", "it's"}, {"A", "x", "2"}},
       "[A]\nx = 2 ; keep\n"},
      {"new_sections_in_order_of_first_change",
       "[A]\nx=1\n\n\n",
       {{"C", "c", "1"}, {"B", "b", "1"}, {"C", "d", "2"}, {"A", "y", "2"}},
       "[A]\nx=1\ny = 2\n\n[C]\nc = 1\nd = 2\n\n[B]\nb = 1\n"},
      {"case_blind_sections_and_keys",
       "[sales]\nDRIVER = old\n",
       {{"SALES", "driver", "new"}, {"Sales", "Port", "5"}, {"sAlEs", "port", "6"}},
       "[sales]\ndriver = new\nport = 6\n"},
      {"repeated_and_following_sections",
       "[A]\nx=1\n[A]\n\ny=2\n[T]\n[A]\n\nz=3\n\n[U]\n",
       {{"A", "y", "9"}, {"A", "q", "8"}, {"T", "t", "7"}},
       ""},
      {"last_line_without_newline",
       "[A]\nx=1",
       {{"A", "y", "2"}, {"B", "z", "3"}},
       "[A]\nx=1\ny = 2\n\n[B]\nz = 3\n"},
      {"tidying_and_crlf",
       "; head  \r\n[A]\t\r\n\r\nx = 1  \r\n\r\n[B]\r\n\r\ny=2\r\n",
       {{"B", "y", "3"}, {"A", "w", "4"}},
       "; head\n[A]\nx = 1\nw = 4\n\n[B]\ny=3\n"},
      {"nul_bytes", "[A]\n\0junk\nx=1 \0tail\n[B]\n\0\n"s, {{"A", "x", "2"}, {"B", "b", "3"}}, ""},
      {"deletes_and_removals_where_they_stand",
       "[A]\nx=1\ny=2\n[B]\nb=1\n",
       {{"A", "x", "5"},
        {"A", "y", nullptr},
        {"A", "z", "6"},
        {"B", nullptr, nullptr},
        {"B", "c", "7"}},
       "[A]\nx=5\nz = 6\n\n\n[B]\nc = 7\n"},
      {"removals_and_deletes_of_two_sections",
       "[D]\nA = 1\nB = 2 ; b\nC = 3\n[A]\nx=1\n[B] ; c\ny=2\n[A]\nz=3\n",
       {{"A", nullptr, nullptr}, {"B", nullptr, nullptr}, {"D", "A", nullptr}, {"D", "b", nullptr}},
       "[D]\nC = 3\n"},
      {"set_after_removal_adds_the_section_again",
       "[A]\nx=1\n[B]\n",
       {{"A", nullptr, nullptr}, {"A", "x", "2"}, {"B", "x", nullptr}},
       ""},
      {"refused_run_after_a_delete_keeps_the_delete",
       "[A]\nx = 1 ; keep\ny=2\n",
       {{"A", "y", nullptr}, {"A", "x", "it's"}},
       "[A]\nx = 1 ; keep\n"},
      {"missing_file_and_a_mix",
       kMissing,
       {{"A", nullptr, nullptr}, {"A", "x", "1"}, {"B", "y", "2"}, {"A", "x", nullptr}},
       ""},
      {"missing_file_made_by_the_first",
       kMissing,
       {{"A", "x", "1"}, {"A", "y", "2"}, {"B", "z", "3"}},
       "[A]\nx = 1\ny = 2\n\n[B]\nz = 3\n"},
      {"missing_file_and_one_change", kMissing, {{"A", "x", "1"}}, "[A]\nx = 1\n"},
      {"commented_and_indented_headers", "[A] ; c\n  [A]\nk=1\n", {{"A", "k", "2"}}, ""},
      {"key_lines_that_only_look_alike",
       "[A]\nK = 1\nKeys = 2\n  Key = 3\nKey\nMy Key = 4\n",
       {{"A", "Key", "v"}, {"A", "My Key", "w"}, {"A", "K", "u"}},
       ""},
      {"huge_comment_changed_twice_goes_one_at_a_time",
       "[A]\n" + huge_comment,
       {{"A", "Key", "2"}, {"A", "Key", "3"}},
       "[A]\nKey = 3 ;" + repeat('c', 100 * 1024) + "\n"},
      {"huge_comment_changed_once",
       "[A]\n" + huge_comment,
       {{"A", "Key", "2"}},
       "[A]\nKey = 2 ;" + repeat('c', 100 * 1024) + "\n"},
      {"runs_across_the_read_buffer",
       "[A]\n" + filler(9000, 40) + "[B]  \n" + filler(9000, 33) + "[C]\n",
       {{"B", "k", "1"}, {"C", "k", "2"}},
       ""},
      {"empty_batch", "[A]\nx=1  \n", {}, "[A]\nx=1  \n"},
  };
}

// GoogleTest finds this through the parameter's type and prints the name in its place, which keeps
// the 100 KB rows out of the test output.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class WriterBatch : public ::testing::TestWithParam<Case> {};

TEST_P(WriterBatch, LeavesWhatTheCallsOneAtATimeLeave) {
  const Case& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.file("test.ini");
  // The single calls set the expectation, so a row with no pinned bytes still checks the batch
  // against ini_write_key.
  const Outcome expected = one_at_a_time(path, c.before, c.changes);
  const Outcome got = in_one_call(path, c.before, c.changes);
  EXPECT_TRUE(got == expected) << "one call:\n"
                               << describe(got) << "\none at a time:\n"
                               << describe(expected);
  // An empty `after` skips the exact check, so a row can't use it to demand an empty file; such a
  // row relies on the comparison above.
  if (!c.after.empty()) {
    EXPECT_EQ(got.file, c.after);
  }
  // Made after both runs, and prepare unlinks only the file itself, so a temporary file left by
  // either way is still here to be found.
  EXPECT_EQ(writer_test::list_dir(dir.path()), got.file == kMissing
                                                   ? std::vector<std::string>{}
                                                   : std::vector<std::string>{"test.ini"});
}

INSTANTIATE_TEST_SUITE_P(Table, WriterBatch, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

TEST(WriterBatchResults, TellsEachChangeAndTheFirstFailure) {
  ScratchDir dir;
  const std::string path = dir.file("test.ini");
  write_file(path, "[A]\n");
  // The middle change has a key that is refused. The batch must go on past it and make the third
  // change, yet return -1 with the errno of the failure.
  std::vector<IniKeyChange> batch = {
      {"A", "x", "1", 7, 7}, {"A", "=", "2", 7, 7}, {"A", "y", "3", 7, 7}};
  errno = 0;
  EXPECT_EQ(ini_write_keys(batch.data(), batch.size(), path.c_str()), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(batch[0].result, 0);
  EXPECT_EQ(batch[0].error, 0);
  EXPECT_EQ(batch[1].result, -1);
  EXPECT_EQ(batch[1].error, EINVAL);
  EXPECT_EQ(batch[2].result, 0);
  EXPECT_EQ(read_file(path), "[A]\nx = 1\ny = 3\n");
  // Starts as -1 so that the 0 expected below can only have come from the call.
  int returned = -1;
  EXPECT_EQ(in_one_call(path, "[A]\n", {{"A", "x", "1"}}, &returned).results,
            (std::vector<std::pair<int, int>>{{0, 0}}));
  EXPECT_EQ(returned, 0);
  // Its error starts at 0, so the EINVAL expected below proves that a null path is reported in the
  // change too and not just in the return value.
  IniKeyChange none{"A", "x", "1", 0, 0};
  EXPECT_EQ(ini_write_keys(nullptr, 1, path.c_str()), -1);
  EXPECT_EQ(ini_write_keys(&none, 1, nullptr), -1);
  EXPECT_EQ(none.error, EINVAL);
  // A null array is refused with a count of 1 but accepted with a count of 0: an empty batch
  // succeeds without its array being looked at.
  EXPECT_EQ(ini_write_keys(nullptr, 0, path.c_str()), 0);
}

// A lock held by another process for longer than the bound: the first change
// waits it out and the batch ends there, with nothing changed.
TEST(WriterBatchLock, EndsAtTheFirstChangeWhoseLockIsNotHad) {
  ScratchDir dir;
  const std::string path = dir.file("test.ini");
  const std::string before = "[A]\nx=1\n";
  write_file(path, before);
  writer_test::SharedLockHolder holder(path);
  // Without the lock in other hands the batch would simply go through, so the test stops here if
  // the holder did not get it.
  ASSERT_TRUE(holder.held());
  std::vector<IniKeyChange> batch = {
      {"A", "x", "2", 0, 0}, {"A", "=", "3", 0, 0}, {"B", "y", "4", 0, 0}};
  errno = 0;
  EXPECT_EQ(ini_write_keys(batch.data(), batch.size(), path.c_str()), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(batch[0].error, EWOULDBLOCK);
  // The bad key keeps its own EINVAL although it stands between two changes that fail for the
  // lock: a refused argument is reported as such even when the batch never gets to write.
  EXPECT_EQ(batch[1].error, EINVAL);
  EXPECT_EQ(batch[2].error, EWOULDBLOCK);
  for (const IniKeyChange& change : batch) EXPECT_EQ(change.result, -1);
  EXPECT_EQ(read_file(path), before);
  EXPECT_EQ(writer_test::list_dir(dir.path()), std::vector<std::string>{"test.ini"});
  ASSERT_TRUE(holder.release());
  // The same array goes in again and its old results are overwritten. The return is still -1
  // because of the "=" key, but the two good changes are now made, which shows that the lock alone
  // had stopped them.
  EXPECT_EQ(ini_write_keys(batch.data(), batch.size(), path.c_str()), -1);
  EXPECT_EQ(read_file(path), "[A]\nx=2\n\n[B]\ny = 4\n");
}

// ---- Seeded random files and batches --------------------------------------

constexpr int kShards = 8;
// Eight shards make 12,000 cases of mostly sets, and the four removal shards add 6,000 more.
constexpr int kCasesPerShard = 1500;

// A seeded source of choices. The standard fixes the output of mt19937_64, and a plain remainder
// is used rather than a library distribution, whose results may differ between implementations, so
// a seed gives the same cases everywhere. Pass it by reference: a copy would repeat the same
// draws.
class Draw {
 public:
  explicit Draw(uint64_t seed) : bits_(seed) {}
  // The bound must not be zero. The slight bias of the remainder doesn't matter for bounds this
  // small.
  uint64_t below(uint64_t bound) { return bits_() % bound; }
  template <size_t N>
  const char* pick(const char* const (&from)[N]) {
    return from[below(N)];
  }

 private:
  std::mt19937_64 bits_;
};

// Few names, so that changes and lines meet; values that are plain, blank
// at an edge, quoted, open a quote, hold ';' or are refused.
const char* const kSections[] = {"A", "a", "B", "Sec", "SEC", "T"};
// Pairs that differ only in case must meet on one line, as the writer matches keys without regard
// to case. "k=" and "" are there as bad keys among good ones.
const char* const kKeys[] = {"k", "K", "key", "Key", "x", "My Key", "k=", ""};
const char* const kValues[] = {"1",      "v",       "",    " pad ", "it's", "'q'", "a;b",
                               "a\"b;c", "x'y\";z", "k=v", "z\n",   "x ",   " ",   "\"open"};
// The entry that begins with a NUL must stay last: random_file knows it by its position, because
// as a plain C string it would read as empty.
const char* const kLines[] = {"[A]",
                              "[a]  ",
                              "[B]",
                              "[Sec]",
                              "[T] ; c",
                              "  [A]",
                              "[Sec",
                              "",
                              "   ",
                              "\t\r",
                              "k = 1",
                              "K=2 ; note",
                              "key = 'x;y' ; c",
                              "Key",
                              "x = \"open",
                              "My Key = 3",
                              "; comment",
                              "k = 1 ;",
                              "key\t=  old  ;  spaced  ",
                              "\0nul"};

std::string random_file(Draw& draw) {
  std::string text;
  // From 0 to 17 lines, so an empty file is among the cases too.
  for (uint64_t lines = draw.below(18); lines > 0; --lines) {
    const uint64_t which = draw.below(sizeof kLines / sizeof kLines[0]);
    // The last entry is built from a literal with its length, which keeps the NUL and the three
    // letters after it; converting the pointer would stop at the NUL and add nothing.
    text += which == sizeof kLines / sizeof kLines[0] - 1 ? "\0nul"s : std::string(kLines[which]);
    text += draw.below(6) == 0 ? "\r\n" : "\n";
  }
  // A quarter of the files that aren't empty lose their last newline. After a "\r\n" ending this
  // leaves a bare '\r' as the last byte.
  if (draw.below(4) == 0 && !text.empty()) text.pop_back();
  return text;
}

// Mostly sets, as an import makes them; or, `removals`, as many key deletes
// and section removals as sets, and a value without a key now and then, as a
// removal of the drivers mixes them.
std::vector<Change> random_changes(Draw& draw, bool removals = false) {
  std::vector<Change> changes;
  for (uint64_t count = 1 + draw.below(9); count > 0; --count) {
    // Mode 0 removes a section, mode 1 deletes a key and anything higher is a set. With `removals`
    // each has one chance in three; otherwise the first two have one in twelve each and sets the
    // other ten.
    const uint64_t mode = removals ? draw.below(3) : draw.below(12);
    // The extra draw is made only for a removal in a `removals` batch, so the plain batches don't
    // spend numbers on it. One in five of those removals gets a value with its null key.
    const bool bare_value = removals && mode == 0 && draw.below(5) == 0;
    // The members of a braced list are evaluated from left to right, so section, key and value are
    // drawn in a fixed order and the seed reproduces the same batch.
    changes.push_back({draw.pick(kSections), mode == 0 ? nullptr : draw.pick(kKeys),
                       mode <= 1 && !bare_value ? nullptr : draw.pick(kValues)});
  }
  return changes;
}

class WriterBatchRandom : public ::testing::TestWithParam<int> {};

TEST_P(WriterBatchRandom, LeavesWhatTheCallsOneAtATimeLeave) {
  // Each shard has its own seed, the base plus its number, so shard 3 starts from 0x5eed0003. A
  // failing case depends on all the draws before it, so repeating it means running its shard from
  // the start.
  Draw draw(0x5eed0000u + static_cast<uint64_t>(GetParam()));
  ScratchDir dir;
  const std::string path = dir.file("random.ini");
  for (int i = 0; i < kCasesPerShard; ++i) {
    // One case in twenty starts with no file; the rest start from random lines.
    const std::string before = draw.below(20) == 0 ? kMissing : random_file(draw);
    const std::vector<Change> changes = random_changes(draw);
    const Outcome expected = one_at_a_time(path, before, changes);
    const Outcome got = in_one_call(path, before, changes);
    // Stops the shard at its first difference. The message shows the starting file and both
    // outcomes but not the changes, which have to be had again from the seed.
    ASSERT_TRUE(got == expected) << "case " << i << " before «" << before << "»\none call:\n"
                                 << describe(got) << "\none at a time:\n"
                                 << describe(expected);
  }
}

// The upper end of Range is excluded, so the shards are 0 to 7, each a test that can be run by
// itself.
INSTANTIATE_TEST_SUITE_P(Seeded, WriterBatchRandom, ::testing::Range(0, kShards));

constexpr int kRemovalShards = 4;

class WriterBatchRandomRemovals : public ::testing::TestWithParam<int> {};

TEST_P(WriterBatchRandomRemovals, LeavesWhatTheCallsOneAtATimeLeave) {
  // A different base from the suite above, so that these shards don't replay its random numbers.
  Draw draw(0x7e3a0000u + static_cast<uint64_t>(GetParam()));
  ScratchDir dir;
  const std::string path = dir.file("random.ini");
  for (int i = 0; i < kCasesPerShard; ++i) {
    const std::string before = draw.below(20) == 0 ? kMissing : random_file(draw);
    const std::vector<Change> changes = random_changes(draw, true);
    const Outcome expected = one_at_a_time(path, before, changes);
    const Outcome got = in_one_call(path, before, changes);
    ASSERT_TRUE(got == expected) << "case " << i << " before «" << before << "»\none call:\n"
                                 << describe(got) << "\none at a time:\n"
                                 << describe(expected);
    // Checked after every case, not once at the end, so a leftover file is pinned to the case that
    // made it. Where neither way leaves a file, the directory must be empty.
    ASSERT_EQ(writer_test::list_dir(dir.path()), got.file == kMissing
                                                     ? std::vector<std::string>{}
                                                     : std::vector<std::string>{"random.ini"})
        << "case " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeded, WriterBatchRandomRemovals, ::testing::Range(0, kRemovalShards));

}  // namespace
