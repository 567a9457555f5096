// The system files' final chmod changes a plain file and nothing that a
// link, a second name or a FIFO on the way could point it at.
#include "platform/file_system_posix.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

mode_t mode_of(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

class SystemFileChmod : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string scratch =
        ZEPHRANE_TEST_SCRATCH "/" +
        std::string(::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(scratch);
    fs::create_directories(scratch + "/outside");
    // Links on the way to the build tree are not this test's business.
    char* resolved = ::realpath(scratch.c_str(), nullptr);
    ASSERT_NE(resolved, nullptr);
    dir = resolved;
    std::free(resolved);
    target = dir + "/outside/target";
    std::ofstream(target) << "not to be changed\n";
    ::chmod(target.c_str(), 0600);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string dir;
  std::string target;
  platform::PosixFileSystem files;
};

TEST_F(SystemFileChmod, ChangesOnlyAPlainFileReachedWithoutLinks) {
  struct Case {
    std::string what;
    std::function<std::string(const std::string& dir, const std::string& target)> plant;
    bool changed;
  };
  const Case cases[] = {
      {"a plain file",
       [](const std::string& d, const std::string&) {
         std::ofstream(d + "/odbc.ini") << "";
         ::chmod((d + "/odbc.ini").c_str(), 0600);
         return d + "/odbc.ini";
       },
       true},
      {"a link to a file",
       [](const std::string& d, const std::string& t) {
         fs::create_symlink(t, d + "/odbc.ini");
         return d + "/odbc.ini";
       },
       false},
      {"a file below a linked folder",
       [](const std::string& d, const std::string&) {
         fs::create_directory_symlink(d + "/outside", d + "/ODBC");
         return d + "/ODBC/target";
       },
       false},
      {"a second name of a file",
       [](const std::string& d, const std::string& t) {
         fs::create_hard_link(t, d + "/odbc.ini");
         return d + "/odbc.ini";
       },
       false},
      {"a FIFO",
       [](const std::string& d, const std::string&) {
         ::mkfifo((d + "/odbc.ini").c_str(), 0600);
         return d + "/odbc.ini";
       },
       false},
      {"nothing", [](const std::string& d, const std::string&) { return d + "/odbc.ini"; }, false},
      {"a relative path",
       [](const std::string&, const std::string&) { return std::string("odbc.ini"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const std::string path = c.plant(dir, target);

    const int result = files.chmod(path.c_str(), 0664);

    EXPECT_EQ(result, c.changed ? 0 : -1);
    EXPECT_EQ(mode_of(target), 0600u) << "the file behind the name changed";
    if (c.changed) {
      // Without root the file is an account's own: it keeps its mode.
      EXPECT_EQ(mode_of(path), ::geteuid() == 0 ? 0664u : 0600u);
    }
  }
}

bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Root's own file in root's folder gets the mode asked for; a file an
// account owns, or any file in a folder an account owns, keeps the mode it
// has, less group and other write, since every account shares a group.
TEST_F(SystemFileChmod, NeverLetsGroupOrOthersWriteAnAccountsFile) {
  if (::geteuid() != 0) {
    if (running_in_ci()) FAIL() << "needs root to give files to other accounts";
    GTEST_SKIP() << "needs root to give files to other accounts";
  }
  struct Case {
    std::string what;
    uid_t file_owner;
    uid_t folder_owner;
    mode_t before;
    mode_t after;
  };
  const Case cases[] = {
      {"root's file in root's folder", 0, 0, 0600, 0664},
      {"an account's 0600 file", 501, 0, 0600, 0600},
      {"an account's 0644 file", 501, 0, 0644, 0644},
      {"an account's 0666 file", 501, 0, 0666, 0644},
      {"an account's 0620 file", 501, 0, 0620, 0600},
      {"root's file in an account's folder", 0, 501, 0600, 0600},
      {"root's 0664 file in an account's folder", 0, 501, 0664, 0644},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    const std::string folder = dir + "/ODBC";
    fs::create_directory(folder);
    const std::string path = folder + "/odbc.ini";
    std::ofstream(path) << "[Sales]\n";
    ASSERT_EQ(::chmod(path.c_str(), c.before), 0);
    ASSERT_EQ(::chown(path.c_str(), c.file_owner, 20), 0);
    ASSERT_EQ(::chown(folder.c_str(), c.folder_owner, 20), 0);

    EXPECT_EQ(files.chmod(path.c_str(), 0664), 0);

    EXPECT_EQ(mode_of(path), c.after);
  }
}

}  // namespace
