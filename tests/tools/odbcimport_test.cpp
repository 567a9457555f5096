// The stand-in import tool, run as the migration runs it: every key carried
// over, a missing input refused, and a held lock on the output ending the run
// at once. The tool writes all keys of a legacy file together; what it leaves
// must be what setting them one ini_write_key call at a time leaves.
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
#include "inifile/inifile.h"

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
  write_file(dir / "odbc.ini",
             "[Mine]\nDriver = mine.so\n\n[Sales]\nDriver = /keep/me.so\nPort = 5\n");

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
  for (unsigned key = 0; key < kKeys; ++key)
    legacy += "Key" + std::to_string(key) + " = " + std::to_string(key) + "\n";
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

// Another writer rewrites the output in place at every pass of the writer's,
// taking no lock: the first batch gives up with EBUSY after its passes and
// the tool ends there, rather than try each later batch as long again. The
// output is left as that writer left it.
TEST_F(OdbcImport, StopsAtTheFirstBatchWhoseFileKeepsChanging) {
  std::string legacy = "[Sales]\n";
  for (int key = 0; key < 4200; ++key)  // more than one batch
    legacy += "Key" + std::to_string(key) + " = " + std::to_string(key) + "\n";
  write_file(dir / "ODBC.preference", legacy);
  const std::string current = "[Mine]\nDriver = mine.so\n";
  write_file(dir / "odbc.ini", current);

  const std::string asan_options = getenv("ASAN_OPTIONS") != nullptr ? getenv("ASAN_OPTIONS") : "";
  // The loader splits LD_PRELOAD at blanks, and a checkout's path may hold
  // one: the peer is handed over as a descriptor the tool inherits.
  const int peer = ::open(ZEPHRANE_REWRITING_PEER, O_RDONLY);
  ASSERT_GE(peer, 0) << ZEPHRANE_REWRITING_PEER;
  setenv("LD_PRELOAD", ("/proc/self/fd/" + std::to_string(peer)).c_str(), 1);
  setenv("ZEPHRANE_PEER_TARGET", (dir / "odbc.ini").c_str(), 1);
  // The peer is loaded before the sanitizers' runtime in a test build.
  setenv("ASAN_OPTIONS", (asan_options + ":verify_asan_link_order=0").c_str(), 1);
  const int status = run_tool({"-input", dir / "ODBC.preference", "-output", dir / "odbc.ini"}, 60);
  unsetenv("LD_PRELOAD");
  ::close(peer);
  unsetenv("ZEPHRANE_PEER_TARGET");
  if (asan_options.empty()) {
    unsetenv("ASAN_OPTIONS");
  } else {
    setenv("ASAN_OPTIONS", asan_options.c_str(), 1);
  }

  EXPECT_EQ(status, 1);
  std::string peers = current;
  for (int pass = 1; pass <= INI_CHANGED_FILE_PASSES; ++pass)
    peers += "; peer pass " + std::to_string(pass) + "\n";
  EXPECT_EQ(read_file(dir / "odbc.ini"), peers);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// What the tool prints on standard output and standard error, and how it ends.
struct Printed {
  int status = -1;
  std::string out;
  std::string err;
};

Printed run_printing(std::vector<std::string> arguments, const fs::path& dir) {
  arguments.insert(arguments.begin(), ZEPHRANE_ODBCIMPORT);
  const std::string out_path = dir / "stdout", err_path = dir / "stderr";
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out_path), read_file(err_path)};
}

TEST_F(OdbcImport, HelpAloneShowsTheUsageAndAUsageErrorShowsItToo) {
  const Printed help = run_printing({"--help"}, dir);
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: odbcimport -input LEGACY -output CURRENT [-system]\n"))
      << help.out;
  EXPECT_EQ(help.err, "");

  // Beside other arguments, --help is a usage error like any unknown one,
  // and nothing is imported.
  write_file(dir / "legacy", "[S]\nk = v\n");
  const Printed mixed =
      run_printing({"-input", dir / "legacy", "-output", dir / "current", "--help"}, dir);
  EXPECT_EQ(mixed.status, 2);
  EXPECT_EQ(mixed.out, "");
  EXPECT_EQ(mixed.err, help.out);
  EXPECT_FALSE(fs::exists(dir / "current"));
}

TEST_F(OdbcImport, RefusesAnIncompleteCommandLine) {
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{},
                                                    {"-input", "x"},
                                                    {"-output", "y"},
                                                    {"-input", "x", "-output"},
                                                    {"-input", "x", "-output", "y", "-verbose"}}) {
    EXPECT_EQ(run_tool(arguments), 2);
  }
}

// The import as one ini_write_key call per legacy key: the oracle for what
// the tool, which writes them all in one go, must leave. Its status follows
// the tool's rule: 1 when any key could not be written.
int import_one_key_at_a_time(const std::string& legacy_path, const std::string& current_path) {
  IniFile* legacy = nullptr;
  if (ini_open(&legacy, legacy_path.c_str()) != 0) return 1;
  int status = 0;
  while (ini_next_entry(legacy) == 0) {
    if ((legacy->state & INI_KIND_MASK) != INI_ENTRY_KEYVALUE || legacy->section == nullptr)
      continue;
    if (ini_write_key(legacy->section, legacy->key, legacy->value, current_path.c_str()) != 0)
      status = 1;
  }
  ini_close(legacy);
  return status;
}

struct ImportCase {
  const char* name;
  std::string legacy;
  std::string current;  // kNoCurrent: the current file does not exist
  int status;
};

const std::string kNoCurrent = "\x01none";

const ImportCase kImports[] = {
    {"duplicate_keys_in_the_legacy_file", "[Sales]\nPort = 1\nPort = 2\nPORT = 3 \n",
     "[Sales]\nPort = 0 ; note\n", 0},
    {"refused_key_among_good_ones", "[Sales]\nDriver = a.so\n[bad = 1\nPort = 5\n",
     "[Sales]\nDriver = old\n", 1},
    {"value_refused_on_its_line_among_good_ones", "[Sales]\nDescription = Bob's\nPort = 5\n",
     "[Sales]\nDescription = old ; keep me\n", 1},
    {"sections_that_do_not_exist_yet", "[New]\na = 1\n[Newer]\nb = 2\n[New]\nc = 3\n",
     "[Mine]\nx = 1\n\n", 0},
    {"case_blind_matches", "[SALES]\nDRIVER = new.so\nport = 7\n",
     "[Sales]\nDriver = old.so\nPort = 1\n[sales]\n", 0},
    {"last_lines_without_newline", "[Sales]\nPort = 9", "[Sales]\nDriver = x.so", 0},
    {"current_file_missing", "[A]\nx = 1\ny = 2\n[B]\nz = 3\n", kNoCurrent, 0},
    {"quoted_values_and_comments", "[A]\nDatabase = \"sales;2019\" ; c\nOpt = k=v\n",
     "[A]\nOpt = old ; why\r\n\r\n", 0},
};

void PrintTo(const ImportCase& c, std::ostream* out) { *out << c.name; }

class OdbcImportBatch : public ::testing::TestWithParam<ImportCase> {};

TEST_P(OdbcImportBatch, LeavesWhatOneKeyAtATimeLeaves) {
  const ImportCase& c = GetParam();
  const fs::path dir = fs::path(ZEPHRANE_TEST_SCRATCH) / (std::string("batch-") + c.name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  write_file(dir / "ODBC.preference", c.legacy);
  for (const char* name : {"tool.ini", "oracle.ini"}) {
    if (c.current != kNoCurrent) write_file(dir / name, c.current);
  }

  EXPECT_EQ(run_tool({"-input", dir / "ODBC.preference", "-output", dir / "tool.ini"}), c.status);
  EXPECT_EQ(import_one_key_at_a_time(dir / "ODBC.preference", dir / "oracle.ini"), c.status);
  EXPECT_EQ(read_file(dir / "tool.ini"), read_file(dir / "oracle.ini"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
  if (!HasFailure()) fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Table, OdbcImportBatch, ::testing::ValuesIn(kImports),
                         [](const ::testing::TestParamInfo<ImportCase>& info) {
                           return std::string(info.param.name);
                         });

// More keys than the tool gathers at once go in several batches, with the
// result of one batch of them all (which the library's own tests hold to the
// calls one at a time).
TEST_F(OdbcImport, ALegacyFileLargerThanOneBatchGoesInSeveral) {
  std::string legacy;
  for (int key = 0; key < 10000; ++key) {
    if (key % 25 == 0) legacy += "[Data Source " + std::to_string(key / 25 % 150) + "]\n";
    legacy += "Option" + std::to_string(key % 40) + " = value " + std::to_string(key) + "\n";
  }
  write_file(dir / "ODBC.preference", legacy);
  const std::string current = "[Data Source 3]\nOption1 = old ; kept\n";
  write_file(dir / "tool.ini", current);
  write_file(dir / "oracle.ini", current);
  EXPECT_EQ(run_tool({"-input", dir / "ODBC.preference", "-output", dir / "tool.ini"}), 0);

  std::vector<std::string> texts;  // section, key and value of each entry, in order
  IniFile* file = nullptr;
  ASSERT_EQ(ini_open(&file, (dir / "ODBC.preference").c_str()), 0);
  while (ini_next_entry(file) == 0) {
    if ((file->state & INI_KIND_MASK) != INI_ENTRY_KEYVALUE) continue;
    texts.insert(texts.end(), {file->section, file->key, file->value});
  }
  ini_close(file);
  std::vector<IniKeyChange> changes;
  for (size_t i = 0; i < texts.size(); i += 3) {
    changes.push_back({texts[i].c_str(), texts[i + 1].c_str(), texts[i + 2].c_str(), 0, 0});
  }
  ASSERT_EQ(changes.size(), 10000u);
  EXPECT_EQ(ini_write_keys(changes.data(), changes.size(), (dir / "oracle.ini").c_str()), 0);
  EXPECT_EQ(read_file(dir / "tool.ini"), read_file(dir / "oracle.ini"));
}

}  // namespace
