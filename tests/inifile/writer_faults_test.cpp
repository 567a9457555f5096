// Faults on purpose: another file system, a folder that takes no new file, a
// full disk, planted names, and writers killed in mid-call. After each, the
// file holds its old content or the new one, and nothing else is left.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <string>
#include <vector>

#include "inifile/inifile.h"
#include "writer_test_support.h"

// The writer draws its temporary names from getentropy. This binary's own
// definition takes its place, so a test can make the next names known in
// advance and plant something there first.
namespace {
std::atomic<int> fixed_draws{0};  // negative: every draw is fixed
}  // namespace

extern "C" int getentropy(void* buffer, size_t length) {
  if (fixed_draws.load() != 0) {
    if (fixed_draws.load() > 0) --fixed_draws;
    memset(buffer, 0x5A, length);
    return 0;
  }
  return syscall(SYS_getrandom, buffer, length, 0) == static_cast<long>(length) ? 0 : -1;
}

namespace {

using writer_test::Findings;
using writer_test::list_dir;
using writer_test::read_file;
using writer_test::ScratchDir;
using writer_test::write_file;

const std::string kOld = "[Sec]\nKey = 1\n";
const std::string kNew = "[Sec]\nKey = v\n";

// A tidy file of `size` bytes or a little more, many sections of short
// lines, ending in the key line that the tests set.
std::string large_file(size_t size) {
  std::string body;
  for (int key = 0; key < 20; ++key)
    body += "key" + std::to_string(key) + " = some value " + std::to_string(key) + "\n";
  std::string text;
  text.reserve(size + body.size() + 64);
  for (int section = 0; text.size() < size; ++section)
    text.append("[s" + std::to_string(section) + "]\n").append(body);
  return text + "[Sec]\nKey = 1\n";
}

// What a set of Key leaves in a file made by large_file.
std::string with_value(const std::string& file, const std::string& value) {
  return file.substr(0, file.rfind("Key = ")) + "Key = " + value + "\n";
}

std::vector<std::string> names(std::initializer_list<const char*> list) {
  return {list.begin(), list.end()};
}

TEST(WriterFaults, ReplacesAFileOnAnotherFileSystemThanTmpAndNeverUsesTmp) {
  ScratchDir dir;
  WRITER_TEST_ISOLATED(writer_test::run_isolated([&] {
    Findings found;
    // A root of its own whose /tmp and whose file's folder are two fresh file
    // systems: what /tmp holds afterwards is the writer's doing alone,
    // wherever the scratch and the build tree lie.
    const std::string root = dir.file("root");
    std::string failure = writer_test::mount_tmpfs(root + "/tmp", "size=1m");
    if (failure.empty()) failure = writer_test::mount_tmpfs(root + "/other-fs", "size=1m");
    if (failure.empty() && (chroot(root.c_str()) != 0 || chdir("/") != 0)) {
      failure = std::string("chroot: ") + strerror(errno);
    }
    if (!failure.empty()) return failure;
    const std::string mounted = "/other-fs";
    // The fixed name of old, planted and in the way: it must not matter.
    write_file(INI_TEMP_PATH, "planted");
    const std::string path = mounted + "/away.ini";
    write_file(path, kOld);

    found.check(ini_write_key("Sec", "Key", "v", path.c_str()) == 0, "call failed");
    found.check(read_file(path) == kNew, "content: " + read_file(path));
    found.check(list_dir(mounted) == names({"away.ini"}), "left behind beside the file");
    found.check(list_dir("/tmp") == names({".kwrcfg.ini"}) && read_file(INI_TEMP_PATH) == "planted",
                "/tmp was touched");
    return found.text();
  }));
}

struct FolderFault {
  const char* name;
  const char* mount_options;
  bool read_only;
};

class WriterFolderFaults : public ::testing::TestWithParam<FolderFault> {};

void PrintTo(const FolderFault& fault, std::ostream* out) { *out << fault.name; }

TEST_P(WriterFolderFaults, FailsAndChangesNothingWhenNoTemporaryFileCanBeMade) {
  const FolderFault& fault = GetParam();
  ScratchDir dir;
  WRITER_TEST_ISOLATED(writer_test::run_isolated([&] {
    Findings found;
    const std::string mounted = dir.file("no-room");
    const std::string failure = writer_test::mount_tmpfs(mounted, fault.mount_options);
    if (!failure.empty()) return failure;
    const std::string path = mounted + "/stuck.ini";
    write_file(path, kOld);
    if (fault.read_only &&
        mount(nullptr, mounted.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      return std::string("remount read-only: ") + strerror(errno);
    }
    if (!fault.read_only &&
        open((mounted + "/x").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600) >= 0) {
      return std::string("the file system still takes new files");
    }

    found.check(ini_write_key("Sec", "Key", "v", path.c_str()) == -1, "call went through");
    found.check(read_file(path) == kOld, "content: " + read_file(path));
    found.check(list_dir(mounted) == names({"stuck.ini"}), "left behind");
    return found.text();
  }));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, WriterFolderFaults,
    ::testing::Values(FolderFault{"read_only", "size=1m", true},
                      FolderFault{"no_inodes_left", "size=1m,nr_inodes=2", false}),
    [](const ::testing::TestParamInfo<FolderFault>& info) { return std::string(info.param.name); });

TEST(WriterFaults, FailsOnAFullFileSystemAndKeepsTheOldContent) {
  ScratchDir dir;
  WRITER_TEST_ISOLATED(writer_test::run_isolated([&] {
    Findings found;
    const std::string mounted = dir.file("full");
    std::string failure = writer_test::mount_tmpfs(mounted, "size=2m");
    if (!failure.empty()) return failure;
    const std::string path = mounted + "/full.ini";
    const std::string old = large_file(600 * 1024);
    write_file(path, old);
    failure = writer_test::fill_leaving(mounted + "/filler", 256 * 1024);
    if (!failure.empty()) return failure;

    found.check(ini_write_key("Sec", "Key", "v", path.c_str()) == -1,
                "call went through on a full disk");
    found.check(read_file(path) == old, "old content damaged");
    found.check(list_dir(mounted) == names({"filler", "full.ini"}), "left behind on a full disk");

    // A file that cannot be read and must be created: no room for its bytes.
    failure = writer_test::fill_leaving(mounted + "/filler", 0);
    if (!failure.empty()) return failure;
    found.check(ini_write_key("Sec", "Key", "v", (mounted + "/new.ini").c_str()) == -1,
                "append went through");
    found.check(list_dir(mounted) == names({"filler", "full.ini"}), "empty new file left behind");

    unlink((mounted + "/filler").c_str());
    found.check(ini_write_key("Sec", "Key", "v", path.c_str()) == 0,
                "call failed with room to spare");
    found.check(read_file(path) == with_value(old, "v"), "new content wrong");
    return found.text();
  }));
}

// The name of the temporary file a call makes, watched as it appears.
std::string temporary_name_of_one_call(const ScratchDir& dir, const std::string& path) {
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0 || inotify_add_watch(watch, dir.path().c_str(), IN_CREATE) < 0) return "";
  if (ini_write_key("Sec", "Key", "v", path.c_str()) != 0) return "";
  alignas(struct inotify_event) char events[4096];
  std::string name;
  const ssize_t got = read(watch, events, sizeof events);
  for (ssize_t at = 0; at < got;) {
    const auto* event = reinterpret_cast<const struct inotify_event*>(events + at);
    if (event->len > 0 && name.empty()) name = event->name;
    at += static_cast<ssize_t>(sizeof *event + event->len);
  }
  close(watch);
  return name;
}

// What stands at the temporary name. A regular file of one link there is
// what a killed call leaves, and is removed as such (see below); anything
// else is never used, followed nor removed.
enum class Plant { symlink_to_victim, hard_link_to_victim, folder };

class WriterPlantedNames : public ::testing::TestWithParam<Plant> {};

TEST_P(WriterPlantedNames, NeverUsesNorFollowsWhatStandsAtATemporaryName) {
  ScratchDir dir;
  ScratchDir elsewhere;
  const std::string path = dir.file("target.ini");
  const std::string victim = elsewhere.file("victim");
  write_file(path, kOld);
  write_file(victim, "victim\n");

  fixed_draws = -1;
  const std::string name = temporary_name_of_one_call(dir, path);
  ASSERT_FALSE(name.empty());
  const std::string planted = dir.file(name);
  switch (GetParam()) {
    case Plant::symlink_to_victim: ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0); break;
    case Plant::hard_link_to_victim: ASSERT_EQ(link(victim.c_str(), planted.c_str()), 0); break;
    case Plant::folder: ASSERT_EQ(mkdir(planted.c_str(), 0755), 0); break;
  }
  const std::vector<std::string> before = list_dir(dir.path());

  // Every name the call can draw is taken: it gives up and touches nothing.
  write_file(path, kOld);
  EXPECT_EQ(ini_write_key("Sec", "Key", "v", path.c_str()), -1);
  EXPECT_EQ(read_file(path), kOld);
  EXPECT_EQ(list_dir(dir.path()), before);

  // The first name is taken: the call draws another and goes through.
  fixed_draws = 1;
  EXPECT_EQ(ini_write_key("Sec", "Key", "v", path.c_str()), 0);
  fixed_draws = 0;
  EXPECT_EQ(read_file(path), kNew);
  EXPECT_EQ(list_dir(dir.path()), before);
  EXPECT_EQ(read_file(victim), "victim\n");
  if (GetParam() != Plant::folder) {
    EXPECT_EQ(read_file(planted), "victim\n");
  }
  EXPECT_EQ(list_dir(elsewhere.path()), names({"victim"}));
}

INSTANTIATE_TEST_SUITE_P(Plants, WriterPlantedNames,
                         ::testing::Values(Plant::symlink_to_victim, Plant::hard_link_to_victim,
                                           Plant::folder));

pid_t start_call(const std::string& path, const char* value) {
  const pid_t child = fork();
  if (child == 0) _exit(ini_write_key("Sec", "Key", value, path.c_str()) == 0 ? 0 : 1);
  return child;
}

int wait_for(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Runs one more call in a child that may not take long: a lock or a file
// left behind by a dead call must not hold it up.
void expect_prompt_call(const std::string& path, const char* value) {
  const std::string findings = writer_test::run_in_child([&] {
    alarm(20);
    return ini_write_key("Sec", "Key", value, path.c_str()) == 0 ? std::string()
                                                                 : std::string("call failed");
  });
  EXPECT_EQ(findings, "");
}

std::vector<std::string> leftovers(const ScratchDir& dir, const std::string& keep) {
  std::vector<std::string> found = list_dir(dir.path());
  std::erase(found, keep);
  return found;
}

TEST(WriterFaults, StaleTemporaryFileOfAKilledCallIsRemovedByTheNext) {
  ScratchDir dir;
  const std::string path = dir.file("big.ini");
  const std::string old = large_file(4 * 1024 * 1024);
  write_file(path, old);

  std::vector<std::string> stale;
  for (int attempt = 0; attempt < 5 && stale.empty(); ++attempt) {
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
    const pid_t child = start_call(path, "killed");
    struct pollfd created = {watch, POLLIN, 0};
    const bool seen = poll(&created, 1, 10 * 1000) == 1;
    kill(child, SIGKILL);
    wait_for(child);
    close(watch);
    ASSERT_TRUE(seen) << "the call made no temporary file";
    stale = leftovers(dir, "big.ini");
  }
  ASSERT_EQ(stale.size(), 1u) << "the call finished before it could be killed";
  EXPECT_EQ(read_file(path), old);

  expect_prompt_call(path, "v");

  EXPECT_EQ(read_file(path), with_value(old, "v"));
  EXPECT_EQ(leftovers(dir, "big.ini"), std::vector<std::string>{});
}

TEST(WriterFaults, CallsKilledAtRandomPointsLeaveTheOldContentOrTheNew) {
  ScratchDir dir;
  const std::string path = dir.file("killed.ini");
  write_file(path, large_file(2 * 1024 * 1024));

  // How long one call takes, so that the kills spread over all of it.
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  ASSERT_EQ(ini_write_key("Sec", "Key", "timing", path.c_str()), 0);
  clock_gettime(CLOCK_MONOTONIC, &end);
  const long call_us =
      (end.tv_sec - start.tv_sec) * 1000000L + (end.tv_nsec - start.tv_nsec) / 1000L;

  std::mt19937 random(static_cast<unsigned>(start.tv_nsec));
  std::uniform_int_distribution<long> delay_us(0, call_us + call_us / 4);
  int killed_in_mid_call = 0;
  for (int round = 0; round < 30; ++round) {
    const std::string value = "v" + std::to_string(round);
    const std::string old = read_file(path);
    const std::string fresh = with_value(old, value);

    const pid_t child = start_call(path, value.c_str());
    usleep(static_cast<useconds_t>(delay_us(random)));
    kill(child, SIGKILL);
    if (WIFSIGNALED(wait_for(child))) ++killed_in_mid_call;

    const std::string now = read_file(path);
    ASSERT_TRUE(now == old || now == fresh)
        << "round " << round << ": neither old nor new, " << now.size() << " bytes";
  }
  EXPECT_GT(killed_in_mid_call, 0);

  // Whatever the kills left behind, the next call is not held up by it, and
  // takes it away.
  const std::string last = read_file(path);
  expect_prompt_call(path, "final");
  EXPECT_EQ(read_file(path), with_value(last, "final"));
  EXPECT_EQ(leftovers(dir, "killed.ini"), std::vector<std::string>{});
}

}  // namespace
