// The stand-in import tool, run as the migration runs it.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so an expected text that is not empty
// also proves the file is there.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream is closed at the end of the statement, so the content is on file before the
// tool starts.
void spit(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Returns the tool's exit status, 127 when it could not be executed, or -1 when a signal ended it.
// The arguments are taken by value because the program's path is put in front of them and argv
// points into the strings.
int run_tool(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), ZEPHRANE_ODBCIMPORT);
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit keeps the child from going on with the test run or
    // flushing output buffered by the parent.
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
  fs::path dir;
};

// Sales is merged where it stands: Driver takes the imported value, Port stays and Database is
// added after it. The section the output lacked goes to the end, and the stray line before the
// first section is dropped.
TEST_F(OdbcImport, CarriesEveryKeyIntoTheCurrentFileAndKeepsTheRest) {
  spit(dir / "ODBC.preference",
       "stray = before any section\n"
       "[ODBC Data Sources]\nSales = Halvoren Zephrane ODBC Driver\n"
       "[Sales]\nDriver = /old/zephodbc.so\nDatabase = \"sales;2019\"\n");
  spit(dir / "odbc.ini", "[Mine]\nDriver = mine.so\n\n[Sales]\nDriver = /keep/me.so\nPort = 5\n");

  EXPECT_EQ(run_tool({"-input", dir / "ODBC.preference", "-output", dir / "odbc.ini", "-system"}),
            0);
  EXPECT_EQ(slurp(dir / "odbc.ini"),
            "[Mine]\nDriver = mine.so\n\n"
            "[Sales]\nDriver = /old/zephodbc.so\nPort = 5\nDatabase = \"sales;2019\"\n\n"
            "[ODBC Data Sources]\nSales = Halvoren Zephrane ODBC Driver\n");
}

TEST_F(OdbcImport, FailsWithoutTouchingTheOutputWhenTheInputIsMissing) {
  spit(dir / "odbc.ini", "[Mine]\nDriver = mine.so\n");
  EXPECT_EQ(run_tool({"-input", dir / "absent", "-output", dir / "odbc.ini"}), 1);
  EXPECT_EQ(slurp(dir / "odbc.ini"), "[Mine]\nDriver = mine.so\n");
}

// Status 2 is kept apart from the 1 of a missing input. The fourth list ends in an option without
// its value, the fifth adds an unknown one.
TEST_F(OdbcImport, RefusesAnIncompleteCommandLine) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"-input", "x"}, {"-output", "y"}, {"-input", "x", "-output"},
        {"-input", "x", "-output", "y", "-verbose"}}) {
    EXPECT_EQ(run_tool(arguments), 2);
  }
}

}  // namespace
