// The installed setup's records in the system log, read back from a syslog
// socket of the test's own: inside the sandbox /dev is a fresh tmpfs with
// the few devices a run needs and the test's socket as /dev/log, so nothing
// reaches the host's log and the host's /dev is not touched.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "expected_drivers.h"
#include "sandbox.h"

namespace {

using sandbox::Sandbox;
using Strings = std::vector<std::string>;

// Each test builds a scratch system, binds a datagram socket in its root, runs the installed setup
// there and compares what arrived on the socket with the exact records expected. The order
// matters: the shell text that prepares /dev bind-mounts the socket's file, so the catcher must be
// bound before the run starts. The run has ended by the time the records are read, so reading
// never waits. The tests check the report stream as well, because a run can print "OK" while only
// its records tell of a failed import.
constexpr const char* kTool = "/Library/Application Support/Quenthal/bin/odbcimport";
constexpr const char* kLegacy = "/Library/Preferences/ODBC.preference";
constexpr const char* kSocket = "/.syslog";  // inside the scratch root
constexpr int kDeadline = ZEPHRANE_IMPORT_DEADLINE_SECONDS;
// Must match the second at which the setup reports an import still running. A deadline of 30 gives
// 5; one of 10 or less gives half, rounded up, so 3 gives 2 and 1 gives 1, never past the
// deadline.
constexpr int kProgressMark = kDeadline > 10 ? 5 : (kDeadline + 1) / 2;

// Run by the harness as root before entering. The tmpfs comes first, since it would cover anything
// already placed in dev; each bind mount then needs an existing file to land on, hence the empty
// file made before it.
const std::string kDevices =
    "mount -t tmpfs -o mode=0755 sandbox-dev \"$ROOT/dev\"\n"
    "for n in null zero full random urandom tty; do\n"
    "  : > \"$ROOT/dev/$n\"; mount --bind \"/dev/$n\" \"$ROOT/dev/$n\"\n"
    "done\n"
    "ln -s /proc/self/fd \"$ROOT/dev/fd\"\n"
    ": > \"$ROOT/dev/log\"; mount --bind \"$ROOT/.syslog\" \"$ROOT/dev/log\"\n";

// A datagram socket bound in the scratch root. Bound by a name relative to
// the root, since a socket's path may be no longer than 107 bytes.
class SyslogCatcher {
 public:
  // Leaves failures to bound(), which a test must assert before it runs the program.
  explicit SyslogCatcher(const Sandbox& box) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // Keeps the current folder open so that it can be restored: chdir acts on the whole process,
    // and later tests may rely on relative paths.
    const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Skips the leading slash, so the 7 bytes of ".syslog" are copied; the zeroed address supplies
    // the terminator.
    std::copy_n(kSocket + 1, std::char_traits<char>::length(kSocket) - 1, address.sun_path);
    // The chain stops at the first failure, so bind is never tried in the wrong folder.
    bound_ = fd_ >= 0 && here >= 0 && ::chdir(box.root().c_str()) == 0 &&
             ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    if (here >= 0) {
      EXPECT_EQ(::fchdir(here), 0);
      ::close(here);
    }
  }
  ~SyslogCatcher() {
    if (fd_ >= 0) ::close(fd_);
  }
  SyslogCatcher(const SyslogCatcher&) = delete;
  SyslogCatcher& operator=(const SyslogCatcher&) = delete;

  bool bound() const { return bound_; }

  // Every message received so far, as "<ident>: <record>" without the
  // priority, the time and the pid.
  Strings records() {
    // Each call drains the socket, so a second call returns only what came in between.
    Strings got;
    char message[2048];
    for (;;) {
      const ssize_t length = ::recv(fd_, message, sizeof message, MSG_DONTWAIT);
      // An empty queue gives -1 at once because of MSG_DONTWAIT, and that ends the loop.
      if (length <= 0) break;
      const std::string text(message, std::size_t(length));
      // In "<13>Jan  1 00:00:00 zephrane-odbc-setup[42]: outcome: OK" the first '[' opens the pid
      // and the last space before it precedes the ident, giving "zephrane-odbc-setup: outcome:
      // OK". A '[' later in the record does no harm.
      const std::size_t pid = text.find('[');
      const std::size_t start = text.find("]: ");
      const std::size_t ident = text.rfind(' ', pid);
      if (pid == std::string::npos || start == std::string::npos || ident == std::string::npos) {
        // Kept rather than dropped, so an exact comparison fails and shows the text.
        got.push_back("unparsed: " + text);
        continue;
      }
      got.push_back(text.substr(ident + 1, pid - ident - 1) + ": " + text.substr(start + 3));
    }
    return got;
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

bool has_prefix(const Strings& records, const std::string& prefix) {
  return std::any_of(records.begin(), records.end(),
                     [&](const std::string& r) { return r.starts_with(prefix); });
}

const std::string kSetup = "zephrane-odbc-setup: ";

class SystemLogRecords : public ::testing::Test {
 protected:
  void SetUp() override { SANDBOX_REQUIRED(); }

  // The suffix keeps apart the scratch roots of several cases in one test, which otherwise share
  // its name.
  std::unique_ptr<Sandbox> fresh(const std::string& suffix) {
    auto box = std::make_unique<Sandbox>(sandbox::current_test_name() + suffix);
    box->make_dir("/Library/ODBC", 0775);
    box->make_dir("/Library/Preferences");
    return box;
  }
  sandbox::RunResult run(
      const Sandbox& box, const std::vector<std::string>& arguments,
      sandbox::RunOptions options = sandbox::options_for(sandbox::kManagers[0])) {
    // The devices go first, so a case's own setup text finds /dev already in place.
    options.setup = kDevices + options.setup;
    return box.run_program(arguments, options);
  }
};

TEST_F(SystemLogRecords, ACleanInstallRecordsItsStartItsFilesItsCountsAndItsOutcome) {
  const auto box = fresh("");
  SyslogCatcher log(*box);
  ASSERT_TRUE(log.bound());

  const sandbox::RunResult result = run(*box, {"-postinstall", "/"});

  EXPECT_EQ(result.err, "OK\n");
  EXPECT_EQ(result.out, "");
  const Strings records = log.records();
  // Guards front() and back(), which are undefined on an empty list.
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records.front(),
            kSetup + "start: zephrane-odbc-setup -postinstall, destination /, user 0");
  EXPECT_EQ(records.back(), kSetup + "outcome: OK");
  EXPECT_TRUE(has_prefix(records, kSetup + "committed: ")) << testing::PrintToString(records);
  // The count is 1 because the scratch root is new and holds no earlier registration.
  EXPECT_TRUE(has_prefix(records, kSetup + "usage count: " + expected::kAnsi + " 1 in "))
      << testing::PrintToString(records);
}

struct FailureCase {
  const char* what;
  std::vector<std::string> arguments;
  sandbox::RunOptions options;
  std::string line;
  // Without the ident, which the test adds before comparing.
  Strings records;  // in order
};

// Each failure ends with its exact line on the report stream and, where the
// run got as far as starting, the same line as the log's last record.
TEST_F(SystemLogRecords, EachFailureEndsItsRecordsWithItsLine) {
  std::vector<FailureCase> cases = {
      {"no driver manager",
       {"-postinstall", "/"},
       {},
       "Failed (No ODBC Driver Manager found)\n",
       {"start: zephrane-odbc-setup -postinstall, destination /, user 0",
        "outcome: Failed (No ODBC Driver Manager found)"}},
      {"a destination that does not exist",
       {"-postinstall", "/Volumes/Nowhere"},
       sandbox::options_for(sandbox::kManagers[0]),
       "Failed (Cannot use /Volumes/Nowhere: No such file or directory)\n",
       {"start: zephrane-odbc-setup -postinstall, destination /Volumes/Nowhere, user 0",
        "outcome: Failed (Cannot use /Volumes/Nowhere: No such file or directory)"}},
      {"a destination that is a file",
       {"-postinstall", "/Volumes/file"},
       sandbox::options_for(sandbox::kManagers[0]),
       "Failed (Cannot use /Volumes/file: Not a directory)\n",
       {"start: zephrane-odbc-setup -postinstall, destination /Volumes/file, user 0",
        "outcome: Failed (Cannot use /Volumes/file: Not a directory)"}},
      {"a destination with a control byte, shown escaped",
       {"-postinstall", "/Volumes/a\x1b[2J"},
       sandbox::options_for(sandbox::kManagers[0]),
       "Failed (Cannot use /Volumes/a\\x1b[2J: it holds a control character)\n",
       {"start: zephrane-odbc-setup -postinstall, destination /Volumes/a\\x1b[2J, user 0",
        "outcome: Failed (Cannot use /Volumes/a\\x1b[2J: it holds a control character)"}},
  };
  // Set by index, so the case without a driver manager must stay first.
  cases[0].options.hide_driver_manager = true;
  for (const FailureCase& each : cases) {
    SCOPED_TRACE(each.what);
    // The element's position in the vector, giving "-0" to "-3"; this needs `each` to be a
    // reference, not a copy.
    const auto box = fresh(std::string("-") + std::to_string(&each - cases.data()));
    // Made for every case, so /Volumes exists and only the last part of "/Volumes/Nowhere" is
    // missing.
    box->write_file("/Volumes/file", "");
    SyslogCatcher log(*box);
    ASSERT_TRUE(log.bound());

    const sandbox::RunResult result = run(*box, each.arguments, each.options);

    EXPECT_EQ(result.err, each.line);
    Strings expected;
    for (const std::string& record : each.records) expected.push_back(kSetup + record);
    // Compares the whole list: an extra record, a missing one or a changed order fails.
    EXPECT_EQ(log.records(), expected);
  }
}

// An import that fails or hangs leaves the run's line "OK": the records are
// what tells of it.
TEST_F(SystemLogRecords, AnImportThatFailsOrHangsIsRecorded) {
  const std::string imported = std::string(kLegacy) + " into /Library/ODBC/odbc.ini";
  struct Case {
    const char* what;
    const char* tool;
    Strings records;
  };
  // The hanging tool sleeps far beyond the deadline, so that case lasts about kDeadline seconds.
  // With a deadline of 30 its records say "after 5 s (killed at 30 s)" and then "still running
  // after 30 s".
  const Case cases[] = {
      {"exits 3",
       "#!/bin/sh\nexit 3\n",
       {kSetup + "import failed: " + imported + " (exit status 3)"}},
      {"hangs",
       "#!/bin/sh\nexec sleep 600\n",
       {kSetup + "import still running after " + std::to_string(kProgressMark) + " s (killed at " +
            std::to_string(kDeadline) + " s): " + kLegacy,
        kSetup + "import killed: " + imported + " (still running after " +
            std::to_string(kDeadline) + " s)"}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    const auto box = fresh(std::string("-") + std::to_string(&each - cases));
    box->write_file(kTool, each.tool, 0755);
    box->write_file(kLegacy, "[ODBC Data Sources]\n");
    SyslogCatcher log(*box);
    ASSERT_TRUE(log.bound());

    const sandbox::RunResult result = run(*box, {"-postinstall", "/"});

    EXPECT_EQ(result.err, "OK\n");
    const Strings records = log.records();
    ASSERT_GE(records.size(), 2u);
    Strings imports;
    for (const std::string& record : records) {
      // Drops the start, commit and count records, so the comparison below pins only the import's
      // records and their order.
      if (record.starts_with(kSetup + "import")) imports.push_back(record);
    }
    EXPECT_EQ(imports, each.records);
    EXPECT_EQ(records.back(), kSetup + "outcome: OK");
  }
}

}  // namespace
