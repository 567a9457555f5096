// The bound on waiting for a file's lock: a holder that keeps the lock makes
// a call give up after INI_LOCK_WAIT_SECONDS with the file unchanged, and a
// holder that lets go during the wait lets the call through.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "inifile/inifile.h"
#include "writer_test_support.h"

// The writer's flock calls come here first, so that a test learns when the
// writer has found the lock taken and can let go at that very moment rather
// than after a guessed delay.
namespace {
int refused_polls = 0;
int tell_on_first_refusal = -1;  // a pipe's write end, or -1
}  // namespace

extern "C" int flock(int fd, int operation) noexcept {
  const int result = static_cast<int>(syscall(SYS_flock, fd, operation));
  if (result != 0 && errno == EWOULDBLOCK && (operation & LOCK_NB) != 0) {
    const int saved = errno;
    if (++refused_polls == 1 && tell_on_first_refusal >= 0) {
      const ssize_t ignored = write(tell_on_first_refusal, "r", 1);
      (void)ignored;
    }
    errno = saved;
  }
  return result;
}

namespace {

using writer_test::describe_folder;
using writer_test::Findings;
using writer_test::read_byte;
using writer_test::read_file;
using writer_test::ScratchDir;
using writer_test::SharedLockHolder;
using writer_test::write_file;

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
// However loaded the machine, a call that waits for the bound comes back
// well within this; one that never comes back is killed by it.
constexpr unsigned kReturnSeconds = INI_LOCK_WAIT_SECONDS + 30;

const std::string kOld = "[Sec]\nKey = 1\n";
const std::string kNew = "[Sec]\nKey = v\n";

double seconds_since(const struct timespec& start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_nsec - start.tv_nsec) / 1e9;
}

bool become_nobody() {
  return setgroups(0, nullptr) == 0 && setgid(kNoGroup) == 0 && setuid(kNobody) == 0;
}

// The two ways into the lock: the file read and replaced, and the file that
// cannot be read and is appended to.
struct LockedFile {
  const char* name;
  mode_t mode;
  bool denied_read;  // called by an account the mode does not let read
};

class WriterLockWait : public ::testing::TestWithParam<LockedFile> {};

void PrintTo(const LockedFile& c, std::ostream* out) { *out << c.name; }

TEST_P(WriterLockWait, GivesUpAfterTheBoundWithTheFileUnchangedAndGoesThroughOnceReleased) {
  const LockedFile& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.file("held.ini");
  write_file(path, kOld);
  ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
  // Root reads whatever the mode says, so the denied reader is nobody.
  const bool as_nobody = c.denied_read && geteuid() == 0;
  if (as_nobody) {
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(chown(path.c_str(), kNobody, kNoGroup), 0);
  }
  SharedLockHolder holder(path);
  ASSERT_TRUE(holder.held());
  const std::string before = describe_folder(dir.path());

  const auto call_as_caller = [&](bool expect_refusal) {
    return writer_test::run_in_child([&] {
      Findings found;
      if (as_nobody && !become_nobody()) return std::string("could not become nobody");
      alarm(kReturnSeconds);
      struct timespec start;
      clock_gettime(CLOCK_MONOTONIC, &start);
      errno = 0;
      const int result = ini_write_key("Sec", "Key", "v", path.c_str());
      const int error = errno;
      const double waited = seconds_since(start);
      if (expect_refusal) {
        found.check(result == -1, "call went through a held lock");
        found.check(error == EWOULDBLOCK, std::string("errno ") + strerror(error));
        found.check(waited >= INI_LOCK_WAIT_SECONDS,
                    "gave up after " + std::to_string(waited) + " s");
        found.check(refused_polls > 1,
                    "tried the lock " + std::to_string(refused_polls) + " times");
      } else {
        found.check(result == 0, std::string("call failed: ") + strerror(error));
      }
      return found.text();
    });
  };

  EXPECT_EQ(call_as_caller(true), "");
  EXPECT_EQ(describe_folder(dir.path()), before);

  ASSERT_TRUE(holder.release());
  EXPECT_EQ(call_as_caller(false), "");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(read_file(path), c.denied_read ? kOld + "[Sec]\nKey = v\n" : kNew);
  EXPECT_EQ(writer_test::list_dir(dir.path()), std::vector<std::string>{"held.ini"});
}

INSTANTIATE_TEST_SUITE_P(Table, WriterLockWait,
                         ::testing::Values(LockedFile{"readable", 0644, false},
                                           LockedFile{"unreadable_appended_to", 0200, true}),
                         [](const ::testing::TestParamInfo<LockedFile>& info) {
                           return std::string(info.param.name);
                         });

TEST(WriterLockWait, ALockReleasedDuringTheWaitLetsTheCallThrough) {
  ScratchDir dir;
  const std::string path = dir.file("released.ini");
  write_file(path, kOld);
  SharedLockHolder holder(path);
  ASSERT_TRUE(holder.held());

  const std::string findings = writer_test::run_in_child([&] {
    Findings found;
    alarm(kReturnSeconds);
    tell_on_first_refusal = holder.release_fd();
    errno = 0;
    const int result = ini_write_key("Sec", "Key", "v", path.c_str());
    found.check(result == 0, std::string("call failed: ") + strerror(errno));
    found.check(refused_polls >= 1, "the lock was free at the first try, so there was no wait");
    return found.text();
  });
  EXPECT_EQ(findings, "");
  EXPECT_TRUE(holder.release());
  EXPECT_EQ(read_file(path), kNew);
  EXPECT_EQ(writer_test::list_dir(dir.path()), std::vector<std::string>{"released.ini"});
}

}  // namespace
