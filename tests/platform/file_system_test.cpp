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
      EXPECT_EQ(mode_of(path), 0664u);
    }
  }
}

}  // namespace
