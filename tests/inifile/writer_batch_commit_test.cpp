// A batch of changes of every kind replaces its file once: the registration
// hands each live file one batch (both drivers' sections and their "ODBC
// Drivers" entries), and a crash between two replacements would leave one
// driver registered and the other not. The renames are counted through the
// calls below, which this binary puts in place of the C library's; a killed
// batch, and one that runs out of room, must leave the old content or the
// new and nothing between.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "inifile/inifile.h"
#include "writer_test_support.h"

namespace {

// Every rename the writer makes, by its destination name.
std::vector<std::string> renamed_to;

void note_rename(const char* to) {
  const char* slash = strrchr(to, '/');
  renamed_to.push_back(slash == nullptr ? to : slash + 1);
}

}  // namespace

extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to) noexcept {
  note_rename(to);
  return static_cast<int>(syscall(SYS_renameat2, from_folder, from, to_folder, to, 0));
}

extern "C" int renameat2(int from_folder, const char* from, int to_folder, const char* to,
                         unsigned flags) noexcept {
  note_rename(to);
  return static_cast<int>(syscall(SYS_renameat2, from_folder, from, to_folder, to, flags));
}

namespace {

using writer_test::Findings;
using writer_test::list_dir;
using writer_test::read_file;
using writer_test::ScratchDir;
using writer_test::write_file;

struct Change {
  const char* section;
  const char* key;
  const char* value;
};

std::vector<IniKeyChange> batch_of(const std::vector<Change>& changes) {
  std::vector<IniKeyChange> batch;
  for (const Change& change : changes)
    batch.push_back({change.section, change.key, change.value, 7, 7});
  return batch;
}

// Another vendor's driver around ours, with comments, as the registration
// meets the file.
const std::string kRegistered =
    "; drivers of this machine\n"
    "[ODBC Drivers]\n"
    "Acme ODBC = Installed\n"
    "Halvoren Zephrane ODBC Driver = Installed\n"
    "Halvoren Zephrane ODBC Driver (Unicode) = Installed ; wide\n"
    "\n"
    "[Acme ODBC]\n"
    "Driver = /opt/acme/lib/acme.so ; keep me\n"
    "UsageCount = 3\n"
    "\n"
    "[Halvoren Zephrane ODBC Driver]\n"
    "Driver = /Library/Zephrane/lib/zephrane.dylib\n"
    "UsageCount = 1\n"
    "\n"
    "[Halvoren Zephrane ODBC Driver (Unicode)] ; the wide one\n"
    "Driver = /Library/Zephrane/lib/zephranew.dylib\n"
    "UsageCount = 1\n"
    "\n"
    "[Acme Tools]\n"
    "Setup = /opt/acme/lib/setup.so\n";

const std::vector<Change> kRemoval = {
    {"Halvoren Zephrane ODBC Driver", nullptr, nullptr},
    {"Halvoren Zephrane ODBC Driver (Unicode)", nullptr, nullptr},
    {"ODBC Drivers", "Halvoren Zephrane ODBC Driver", nullptr},
    {"ODBC Drivers", "Halvoren Zephrane ODBC Driver (Unicode)", nullptr},
};

const std::string kRemoved =
    "; drivers of this machine\n"
    "[ODBC Drivers]\n"
    "Acme ODBC = Installed\n"
    "\n"
    "[Acme ODBC]\n"
    "Driver = /opt/acme/lib/acme.so ; keep me\n"
    "UsageCount = 3\n"
    "\n"
    "[Acme Tools]\n"
    "Setup = /opt/acme/lib/setup.so\n";

TEST(WriterBatchCommit, TwoRemovalsAndTwoDeletesEndInOneRename) {
  ScratchDir dir;
  const std::string path = dir.file("odbcinst.ini");
  write_file(path, kRegistered);
  struct stat before {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  std::vector<IniKeyChange> batch = batch_of(kRemoval);
  renamed_to.clear();
  EXPECT_EQ(ini_write_keys(batch.data(), batch.size(), path.c_str()), 0) << strerror(errno);
  EXPECT_EQ(renamed_to, std::vector<std::string>{"odbcinst.ini"});
  for (const IniKeyChange& change : batch) {
    EXPECT_EQ(change.result, 0);
    EXPECT_EQ(change.error, 0);
  }
  EXPECT_EQ(read_file(path), kRemoved);
  struct stat after {};
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"odbcinst.ini"});

  // The same changes one call at a time: the seam sees each call's rename.
  write_file(path, kRegistered);
  renamed_to.clear();
  for (const Change& change : kRemoval)
    EXPECT_EQ(ini_write_key(change.section, change.key, change.value, path.c_str()), 0);
  EXPECT_EQ(renamed_to.size(), kRemoval.size());
  EXPECT_EQ(read_file(path), kRemoved);
}

// Mixes in every order: one rename whenever some change goes through, none
// when every one is refused, and the file as the calls would leave it.
struct Mix {
  const char* name;
  std::vector<Change> changes;
  size_t renames;
};

std::vector<Mix> mixes() {
  return {
      {"sets_then_removals",
       {{"Acme ODBC", "UsageCount", "4"},
        {"New", "k", "v"},
        {"Halvoren Zephrane ODBC Driver", nullptr, nullptr},
        {"ODBC Drivers", "Acme ODBC", nullptr}},
       1},
      {"removal_between_sets",
       {{"ODBC Drivers", "Halvoren Zephrane ODBC Driver", "Installed"},
        {"Acme Tools", nullptr, nullptr},
        {"Acme Tools", "Setup", "/again"}},
       1},
      {"sets_of_a_removed_section_come_back",
       {{"Halvoren Zephrane ODBC Driver", nullptr, nullptr},
        {"Halvoren Zephrane ODBC Driver", "UsageCount", "2"},
        {"Halvoren Zephrane ODBC Driver", "Driver", "/d"}},
       1},
      {"refused_set_between_deletes",
       {{"Acme ODBC", "UsageCount", nullptr},
        {"Acme ODBC", "Driver", "it's"},
        {"Acme ODBC", "Setup", nullptr}},
       1},
      {"refused_last_run_after_a_removal",
       {{"Acme Tools", nullptr, nullptr}, {"Acme ODBC", "Driver", "it's"}},
       1},
      {"every_set_refused", {{"Acme ODBC", "Driver", "it's"}, {"Acme ODBC", "Driver", "\"x"}}, 0},
      {"refused_arguments_only", {{"A]", nullptr, nullptr}, {"A", "k=", "v"}}, 0},
  };
}

void PrintTo(const Mix& mix, std::ostream* out) { *out << mix.name; }

class WriterBatchMix : public ::testing::TestWithParam<Mix> {};

TEST_P(WriterBatchMix, MakesEveryChangeInOneRename) {
  const Mix& mix = GetParam();
  ScratchDir dir;
  const std::string path = dir.file("odbcinst.ini");
  write_file(path, kRegistered);
  std::vector<std::pair<int, int>> expected;
  for (const Change& change : mix.changes) {
    errno = 0;
    const int result = ini_write_key(change.section, change.key, change.value, path.c_str());
    expected.push_back({result, result == 0 ? 0 : errno});
  }
  const std::string expected_file = read_file(path);

  write_file(path, kRegistered);
  std::vector<IniKeyChange> batch = batch_of(mix.changes);
  renamed_to.clear();
  ini_write_keys(batch.data(), batch.size(), path.c_str());
  EXPECT_EQ(renamed_to.size(), mix.renames);
  std::vector<std::pair<int, int>> got;
  for (const IniKeyChange& change : batch) got.push_back({change.result, change.error});
  EXPECT_EQ(got, expected);
  EXPECT_EQ(read_file(path), expected_file);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"odbcinst.ini"});
}

INSTANTIATE_TEST_SUITE_P(Table, WriterBatchMix, ::testing::ValuesIn(mixes()),
                         [](const ::testing::TestParamInfo<Mix>& info) {
                           return std::string(info.param.name);
                         });

// Seeded random mixes over the registered file: never more than one rename,
// exactly one when some change went through.
TEST(WriterBatchCommit, RandomMixesNeverRenameMoreThanOnce) {
  const char* const sections[] = {"ODBC Drivers", "Acme ODBC", "Halvoren Zephrane ODBC Driver",
                                  "Halvoren Zephrane ODBC Driver (Unicode)", "New"};
  const char* const keys[] = {"Driver", "UsageCount", "Acme ODBC", "Halvoren Zephrane ODBC Driver",
                              "k"};
  const char* const values[] = {"1", "Installed", "it's", "a;b", ""};
  std::mt19937_64 draw(0xba7c4u);
  ScratchDir dir;
  const std::string path = dir.file("odbcinst.ini");
  for (int round = 0; round < 300; ++round) {
    std::vector<Change> changes;
    for (uint64_t count = 1 + draw() % 8; count > 0; --count) {
      const uint64_t mode = draw() % 3;
      changes.push_back({sections[draw() % 5], mode == 0 ? nullptr : keys[draw() % 5],
                         mode <= 1 ? nullptr : values[draw() % 5]});
    }
    write_file(path, kRegistered);
    std::vector<IniKeyChange> batch = batch_of(changes);
    renamed_to.clear();
    ini_write_keys(batch.data(), batch.size(), path.c_str());
    bool any_made = false;
    for (const IniKeyChange& change : batch) any_made = any_made || change.result == 0;
    ASSERT_EQ(renamed_to.size(), any_made ? 1u : 0u) << "round " << round;
    ASSERT_EQ(list_dir(dir.path()), std::vector<std::string>{"odbcinst.ini"}) << "round " << round;
  }
}

// ---- Kills and a full disk -------------------------------------------------

// The registered file after many sections of another vendor's, so that a
// batch takes long enough to be killed at every stage of it.
std::string large_registered(size_t size) {
  std::string text;
  for (int section = 0; text.size() < size; ++section) {
    text += "[Vendor " + std::to_string(section) + "]\n";
    for (int key = 0; key < 20; ++key)
      text += "key" + std::to_string(key) + " = value " + std::to_string(key) + "\n";
    text += "\n";
  }
  return text + kRegistered;
}

const std::vector<Change> kMixed = {
    {"Halvoren Zephrane ODBC Driver", nullptr, nullptr},
    {"ODBC Drivers", "Halvoren Zephrane ODBC Driver", nullptr},
    {"Acme ODBC", "UsageCount", "4"},
    {"Halvoren Zephrane ODBC Driver (Unicode)", nullptr, nullptr},
    {"ODBC Drivers", "Halvoren Zephrane ODBC Driver (Unicode)", nullptr},
};

int wait_for(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

pid_t start_batch(const std::string& path) {
  const pid_t child = fork();
  if (child == 0) {
    std::vector<IniKeyChange> batch = batch_of(kMixed);
    _exit(ini_write_keys(batch.data(), batch.size(), path.c_str()) == 0 ? 0 : 1);
  }
  return child;
}

TEST(WriterBatchCommit, AMixedBatchKilledAnywhereLeavesTheOldContentOrTheNew) {
  ScratchDir dir;
  const std::string path = dir.file("odbcinst.ini");
  const std::string old = large_registered(2 * 1024 * 1024);
  write_file(path, old);
  for (const Change& change : kMixed)
    ASSERT_EQ(ini_write_key(change.section, change.key, change.value, path.c_str()), 0);
  const std::string fresh = read_file(path);
  ASSERT_NE(fresh, old);

  // How long one batch takes, so that the kills spread over all of it.
  write_file(path, old);
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  ASSERT_EQ(wait_for(start_batch(path)), 0);
  clock_gettime(CLOCK_MONOTONIC, &end);
  ASSERT_EQ(read_file(path), fresh);
  const long batch_us =
      (end.tv_sec - start.tv_sec) * 1000000L + (end.tv_nsec - start.tv_nsec) / 1000L;

  std::mt19937 random(static_cast<unsigned>(start.tv_nsec));
  std::uniform_int_distribution<long> delay_us(0, batch_us + batch_us / 4);
  int killed_in_mid_batch = 0;
  for (int round = 0; round < 30; ++round) {
    write_file(path, old);
    const pid_t child = start_batch(path);
    usleep(static_cast<useconds_t>(delay_us(random)));
    kill(child, SIGKILL);
    if (WIFSIGNALED(wait_for(child))) ++killed_in_mid_batch;
    const std::string now = read_file(path);
    ASSERT_TRUE(now == old || now == fresh)
        << "round " << round << ": neither old nor new, " << now.size() << " bytes";
  }
  EXPECT_GT(killed_in_mid_batch, 0);

  // The next batch is not held up by what the kills left, and takes away
  // every scratch copy and temporary file among it.
  write_file(path, old);
  const std::string findings = writer_test::run_in_child([&] {
    alarm(20);
    std::vector<IniKeyChange> batch = batch_of(kMixed);
    return ini_write_keys(batch.data(), batch.size(), path.c_str()) == 0 ? std::string()
                                                                         : "batch failed";
  });
  EXPECT_EQ(findings, "");
  EXPECT_EQ(read_file(path), fresh);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"odbcinst.ini"});
}

// Room for one copy of the file but not for the batch's copies: the calls
// one at a time would each go through, the batch makes none of its changes,
// so the file never holds one driver's removal without the other's.
TEST(WriterBatchCommit, ABatchWithoutRoomMakesNoneOfItsChanges) {
  ScratchDir dir;
  WRITER_TEST_ISOLATED(writer_test::run_isolated([&] {
    Findings found;
    const std::string mounted = dir.file("full");
    std::string failure = writer_test::mount_tmpfs(mounted, "size=4m");
    if (!failure.empty()) return failure;
    const std::string path = mounted + "/odbcinst.ini";
    const std::string old = large_registered(600 * 1024);
    write_file(path, old);
    failure = writer_test::fill_leaving(mounted + "/filler", 700 * 1024);
    if (!failure.empty()) return failure;

    std::vector<IniKeyChange> batch = batch_of(kMixed);
    errno = 0;
    found.check(ini_write_keys(batch.data(), batch.size(), path.c_str()) == -1,
                "batch went through without room");
    found.check(errno == ENOSPC, std::string("errno ") + strerror(errno));
    for (const IniKeyChange& change : batch)
      found.check(change.result == -1 && change.error == ENOSPC,
                  std::string("change of ") + change.section_name + " not failed with ENOSPC");
    found.check(read_file(path) == old, "old content changed");
    found.check(list_dir(mounted) == std::vector<std::string>{"filler", "odbcinst.ini"},
                "left behind without room");

    // One call at a time fits: the batch is not failing for want of room
    // for its result alone.
    found.check(ini_write_key(kMixed[0].section, kMixed[0].key, kMixed[0].value, path.c_str()) == 0,
                "one call failed with room for one copy");
    return found.text();
  }));
}

}  // namespace
