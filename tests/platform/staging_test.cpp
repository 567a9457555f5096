// The staging folder, the copy of a live file into it and the run's lock,
// against planted links, FIFOs, second names and other accounts' folders.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/run_lock_posix.h"
#include "platform/staging_folder_posix.h"
#include "platform/unique_fd.h"

namespace {

namespace fs = std::filesystem;

std::string read_all(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class Staging : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string scratch =
        ZEPHRANE_TEST_SCRATCH "/" +
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch);
    fs::create_directories(scratch + "/live");
    fs::create_directories(scratch + "/staged");
    char* resolved = ::realpath(scratch.c_str(), nullptr);
    ASSERT_NE(resolved, nullptr);
    dir = resolved;
    std::free(resolved);
    live.reset(::open((dir + "/live").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    staged.reset(::open((dir + "/staged").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(live.valid() && staged.valid());
  }

  std::string dir;
  platform::UniqueFd live, staged;
};

// What stands at a live file's name decides whether it is copied: a regular
// file with one name is, byte for byte; a missing one is an empty copy; a
// link, a FIFO or a second name is refused with its own errno and nothing
// it names is opened.
TEST_F(Staging, ALiveFileIsCopiedOnlyWhenItIsARegularFileWithOneName) {
  std::ofstream(dir + "/outside") << "[Other]\nkey = value\n";
  struct Case {
    std::string what;
    std::string plant;  // shell, run in the live folder
    int error;
    bool absent;
    std::string copied;
  };
  const Case cases[] = {
      {"a regular file", "printf '[A]\\nx = 1\\n; note\\n' > odbc.ini", 0, false,
       "[A]\nx = 1\n; note\n"},
      {"no file", ":", 0, true, ""},
      {"a link", "ln -s ../outside odbc.ini", ELOOP, false, ""},
      {"a dangling link", "ln -s ../nowhere odbc.ini", ELOOP, false, ""},
      {"a FIFO", "mkfifo odbc.ini", EINVAL, false, ""},
      {"a second name", "ln ../outside odbc.ini", EMLINK, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir + "/live/odbc.ini");
    fs::remove(dir + "/staged/odbc.ini");
    ASSERT_EQ(std::system(("cd '" + dir + "/live' && " + c.plant).c_str()), 0);
    bool absent = !c.absent;
    EXPECT_EQ(platform::copy_live_file(live.get(), "odbc.ini", staged.get(), absent), c.error);
    if (c.error == 0) {
      EXPECT_EQ(absent, c.absent);
      EXPECT_EQ(read_all(dir + "/staged/odbc.ini"), c.copied);
      struct stat status {};
      ASSERT_EQ(::lstat((dir + "/staged/odbc.ini").c_str(), &status), 0);
      EXPECT_EQ(status.st_mode & 07777, 0600u);
    }
    EXPECT_EQ(read_all(dir + "/outside"), "[Other]\nkey = value\n");
  }
  // A live folder that is not there gives an absent file.
  bool absent = false;
  fs::remove(dir + "/staged/odbc.ini");
  EXPECT_EQ(platform::copy_live_file(-1, "odbc.ini", staged.get(), absent), 0);
  EXPECT_TRUE(absent);
}

// A killed run's staging folder goes, whatever it holds; a link with the
// same beginning is removed without following it, and other names stay.
TEST_F(Staging, LeftoversAreRemovedWithoutFollowingALink) {
  platform::PathBuf made;
  ASSERT_EQ(platform::make_staging_folder(live.get(), made), 0);
  EXPECT_TRUE(made.view().starts_with(platform::kStagingPrefix));
  struct stat status {};
  ASSERT_EQ(::lstat((dir + "/live/" + made.c_str()).c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0700u);
  const std::string leftover = dir + "/live/" + made.c_str();
  fs::create_directories(leftover + "/system");
  std::ofstream(leftover + "/system/odbc.ini") << "[A]\n";
  fs::create_directories(dir + "/elsewhere/keep");
  std::ofstream(dir + "/elsewhere/keep/file") << "mine\n";
  fs::create_symlink(dir + "/elsewhere", dir + "/live/.zephrane-odbc.staging.link");
  fs::create_symlink(dir + "/elsewhere/keep", leftover + "/user");
  std::ofstream(dir + "/live/odbc.ini") << "[Live]\n";
  std::ofstream(dir + "/live/.zephrane-odbc.stagingX") << "not ours\n";

  platform::remove_leftover_staging(live.get());

  EXPECT_FALSE(fs::exists(fs::symlink_status(leftover)));
  EXPECT_TRUE(fs::is_symlink(dir + "/live/.zephrane-odbc.staging.link"));
  EXPECT_EQ(read_all(dir + "/elsewhere/keep/file"), "mine\n");
  EXPECT_EQ(read_all(dir + "/live/odbc.ini"), "[Live]\n");
  EXPECT_TRUE(fs::exists(dir + "/live/.zephrane-odbc.stagingX"));
}

// Root leaves another account's folder of that name alone: it is not a
// staging of root's runs.
TEST_F(Staging, AnotherAccountsFolderOfThatNameStays) {
  if (::geteuid() != 0) {
    if (std::getenv("CI") != nullptr && std::string(std::getenv("CI")) == "true") {
      FAIL() << "needs root to own a folder as another account";
    }
    GTEST_SKIP() << "needs root to own a folder as another account";
  }
  const std::string theirs = dir + "/live/.zephrane-odbc.staging.theirs";
  fs::create_directories(theirs);
  std::ofstream(theirs + "/odbc.ini") << "[Theirs]\n";
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  platform::remove_leftover_staging(live.get());
  EXPECT_EQ(read_all(theirs + "/odbc.ini"), "[Theirs]\n");
}

TEST_F(Staging, AFolderHoldingAnythingElseNamesIt) {
  std::ofstream(dir + "/staged/odbc.ini") << "";
  platform::PathBuf stray;
  EXPECT_TRUE(platform::folder_holds_only(staged.get(), {"odbc.ini", "odbcinst.ini"}, stray));
  std::ofstream(dir + "/staged/odbcinst.ini\x02") << "";
  EXPECT_FALSE(platform::folder_holds_only(staged.get(), {"odbc.ini", "odbcinst.ini"}, stray));
  EXPECT_EQ(stray.view(), "odbcinst.ini\x02");
}

// The lock file is made 0600 and used only as a regular file with one name
// of the run's own account.
TEST_F(Staging, TheLockIsTakenOnlyOnAFileOfOurOwn) {
  platform::StagingFailure failure;
  {
    platform::RunLock lock;
    ASSERT_TRUE(lock.take(live.get(), dir + "/live", failure));
    struct stat status {};
    ASSERT_EQ(::lstat((dir + "/live/" + std::string(platform::kRunLockName)).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
  }
  struct Case {
    std::string what;
    std::string plant;
    int error;
  };
  const Case cases[] = {
      {"a link", "ln -s ../outside .zephrane-odbc.lock", ELOOP},
      {"a second name", "ln ../outside .zephrane-odbc.lock", EPERM},
      {"a FIFO", "mkfifo .zephrane-odbc.lock", EPERM},
  };
  std::ofstream(dir + "/outside") << "kept\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir + "/live/.zephrane-odbc.lock");
    ASSERT_EQ(std::system(("cd '" + dir + "/live' && " + c.plant).c_str()), 0);
    platform::RunLock lock;
    EXPECT_FALSE(lock.take(live.get(), dir + "/live", failure));
    EXPECT_EQ(failure.error, c.error);
    EXPECT_EQ(failure.doing, platform::kCannotLock);
    EXPECT_EQ(failure.path.view(), dir + "/live/.zephrane-odbc.lock");
    EXPECT_FALSE(lock.held());
    EXPECT_EQ(read_all(dir + "/outside"), "kept\n");
  }
}

}  // namespace
