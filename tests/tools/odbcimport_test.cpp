// The stand-in import tool, run as the migration runs it: every key carried
// over, a missing input refused, and a held lock on the output ending the run
// at once.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "file_bytes.h"

namespace {

namespace fs = std::filesystem;

using test_support::read_file;
using test_support::write_file;

// `limit_seconds`, when given, is an alarm that outlives execv: a tool that
// runs longer is killed and reported as -1.
int run_tool(std::vector<std::string> arguments, unsigned limit_seconds = 0) {
  arguments.insert(arguments.begin(), ZEPHRANE_ODBCIMPORT);
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (limit_seconds > 0) alarm(limit_seconds);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class OdbcImport : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(ZEPHRANE_TEST_SCRATCH) /
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  // A failed test keeps its files for a look.
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir);
  }
  fs::path dir;
};

TEST_F(OdbcImport, CarriesEveryKeyIntoTheCurrentFileAndKeepsTheRest) {
  write_file(dir / "ODBC.preference",
       "stray = before any section\n"
       "[ODBC Data Sources]\nSales = Halvoren Zephrane ODBC Driver\n"
       "[Sales]\nDriver = /old/zephodbc.so\nDatabase = \"sales;2019\"\n");
  write_file(dir / "odbc.ini", "[Mine]\nDriver = mine.so\n\n[Sales]\nDriver = /keep/me.so\nPort = 5\n");

  EXPECT_EQ(run_tool({"-input", dir / "ODBC.preference", "-output", dir / "odbc.ini", "-system"}),
            0);
  EXPECT_EQ(read_file(dir / "odbc.ini"),
            "[Mine]\nDriver = mine.so\n\n"
            "[Sales]\nDriver = /old/zephodbc.so\nPort = 5\nDatabase = \"sales;2019\"\n\n"
            "[ODBC Data Sources]\nSales = Halvoren Zephrane ODBC Driver\n");
}

TEST_F(OdbcImport, FailsWithoutTouchingTheOutputWhenTheInputIsMissing) {
  write_file(dir / "odbc.ini", "[Mine]\nDriver = mine.so\n");
  EXPECT_EQ(run_tool({"-input", dir / "absent", "-output", dir / "odbc.ini"}), 1);
  EXPECT_EQ(read_file(dir / "odbc.ini"), "[Mine]\nDriver = mine.so\n");
}

// Another process with LOCK_SH on the file, as any account that may read it
// can hold one; it lets go when destroyed.
class SharedLockHolder {
 public:
  explicit SharedLockHolder(const fs::path& path) {
    int held[2];
    if (pipe2(held, O_CLOEXEC) != 0 || pipe2(release_, O_CLOEXEC) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(held[0]);
      close(release_[1]);
      const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || flock(fd, LOCK_SH) != 0 || write(held[1], "h", 1) != 1) _exit(1);
      char byte;
      while (read(release_[0], &byte, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    close(held[1]);
    close(release_[0]);
    char byte;
    held_ = child_ > 0 && read(held[0], &byte, 1) == 1;
    close(held[0]);
  }
  ~SharedLockHolder() {
    close(release_[1]);
    if (child_ > 0) waitpid(child_, nullptr, 0);
  }
  SharedLockHolder(const SharedLockHolder&) = delete;
  SharedLockHolder& operator=(const SharedLockHolder&) = delete;
  bool held() const { return held_; }

 private:
  pid_t child_ = -1;
  int release_[2] = {-1, -1};
  bool held_ = false;
};

TEST_F(OdbcImport, StopsAtTheFirstKeyWhoseLockIsHeldInsteadOfWaitingForEach) {
  constexpr unsigned kKeys = 20;
  std::string legacy = "[Sales]\n";
  for (unsigned key = 0; key < kKeys; ++key) legacy += "Key" + std::to_string(key) + " = " + std::to_string(key) + "\n";
  write_file(dir / "ODBC.preference", legacy);
  const std::string current = "[Mine]\nDriver = mine.so\n";
  write_file(dir / "odbc.ini", current);

  {
    SharedLockHolder holder(dir / "odbc.ini");
    ASSERT_TRUE(holder.held());
    // Waiting out the bound for every key would take kKeys times as long.
    EXPECT_EQ(run_tool({"-input", dir / "ODBC.preference", "-output", dir / "odbc.ini"},
                       kKeys * INI_LOCK_WAIT_SECONDS / 2),
              1);
    EXPECT_EQ(read_file(dir / "odbc.ini"), current);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
  }

  EXPECT_EQ(run_tool({"-input", dir / "ODBC.preference", "-output", dir / "odbc.ini"}), 0);
  EXPECT_EQ(read_file(dir / "odbc.ini"), current + "\n" + legacy);
}

TEST_F(OdbcImport, RefusesAnIncompleteCommandLine) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"-input", "x"}, {"-output", "y"}, {"-input", "x", "-output"},
        {"-input", "x", "-output", "y", "-verbose"}}) {
    EXPECT_EQ(run_tool(arguments), 2);
  }
}

}  // namespace
