// The installed program asking for the administrator right: as root, as an
// ordinary account that sudo will not elevate, as one it will, and driven
// from the command line. sudo is either the real one under a policy of the
// sandbox's own, or a stand-in that records every command line it gets.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox.h"

namespace {

using sandbox::RunOptions;
using sandbox::RunResult;
using sandbox::Sandbox;
using Strings = std::vector<std::string>;

constexpr uid_t kTesterUid = 501;
constexpr gid_t kStaffGid = 20;
constexpr const char* kTester = "501:20";
constexpr const char* kTesterHome = "/Users/tester";
constexpr const char* kRefused = "Failed (Cannot acquire the right privileges)\n";
constexpr const char* kAnsiSection = "[Halvoren Zephrane ODBC Driver]";

// Where the stand-in for sudo writes down what it was asked.
constexpr const char* kStandInRecord = "/var/standin/calls";
// Records each command line as NUL-ended arguments and a newline, then
// exits with the status put in place of EXIT.
constexpr const char* kStandIn = R"(#!/bin/sh
printf '%s\000' "$@" >> /var/standin/calls
printf '\n' >> /var/standin/calls
exit EXIT
)";

// Element 0 of the runs that hand over to a copy: it notes who runs it and
// with what, then runs the installed program with the same arguments, and
// finally tells the waiting run that the copy has ended.
constexpr const char* kCopyWrapper = "/opt/copy/zephrane-odbc-setup";
constexpr const char* kCopyRecord = "/var/copy/started";
constexpr const char* kCopyWrapperScript = R"sh(#!/bin/sh
printf '%s\000' "$(id -u)" "$@" > /var/copy/started
/opt/zephrane/bin/zephrane-odbc-setup "$@"
echo ended > /tmp/copy-ended
)sh";
// Starts the program under the wrapper's name and then waits, at most a
// minute, for the copy to end, since nobody else waits for it.
constexpr const char* kRunAsWrapperAndWait =
    "mkfifo -m 0622 /tmp/copy-ended\n"
    "(exec -a /opt/copy/zephrane-odbc-setup /opt/zephrane/bin/zephrane-odbc-setup \"$@\")\n"
    "timeout 60 cat /tmp/copy-ended > /dev/null || echo 'the copy never ended' >&2\n";

Strings split_nul(const std::string& text) {
  Strings fields;
  std::istringstream in(text);
  std::string field;
  while (std::getline(in, field, '\0')) fields.push_back(field);
  return fields;
}

// What a configuration file looks like from outside, as far as a run could
// change it.
struct FileState {
  bool exists;
  std::string content;
  mode_t mode;
  uid_t uid;
  gid_t gid;
  long mtime_ns;
  bool operator==(const FileState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FileState& s) {
  return out << (s.exists ? "exists" : "absent") << " mode " << std::oct << s.mode << std::dec
             << " owner " << s.uid << ":" << s.gid << " [" << s.content << "]";
}

class Rights : public ::testing::Test {
 protected:
  void SetUp() override { SANDBOX_REQUIRED(); }

  // A fresh sandbox for each case of a test.
  void prepare() {
    box = std::make_unique<Sandbox>(
        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    box->add_account({"tester", kTesterUid, kStaffGid, kTesterHome});
    box->make_dir(kTesterHome, 0755, kTesterUid, kStaffGid);
    box->make_dir(std::string(kTesterHome) + "/Library/Preferences", 0755, kTesterUid, kStaffGid);
    box->write_file(std::string(kTesterHome) + "/Library/Preferences/ODBC.preference",
                    "[Mine]\nDriver = /old/mine.so\n", 0644, kTesterUid, kStaffGid);
    // An installed system as a previous version left it.
    box->make_dir("/Library/ODBC", 0775, 0, 80);
    box->write_file("/Library/ODBC/odbc.ini", "[Old]\nDriver = /old/zephodbc.so\n", 0664, 0, 80);
    box->write_file("/Library/ODBC/odbcinst.ini", "[Old Driver]\nDriver = /old/zephodbc.so\n",
                    0664, 0, 80);
    box->make_dir("/Library/Preferences");
    box->write_file("/Library/Preferences/ODBC.preference", "[Legacy]\nDriver = /old/x.so\n");
    box->make_dir(std::string(sandbox::kRootHome) + "/Library/ODBC");
  }

  // The files a run with the right would write, system and account.
  std::map<std::string, FileState> configuration() const {
    std::map<std::string, FileState> files;
    const std::string home(kTesterHome);
    for (const std::string& path :
         {std::string("/Library/ODBC/odbc.ini"), std::string("/Library/ODBC/odbcinst.ini"),
          home + "/Library/ODBC/odbc.ini", home + "/Library/ODBC/odbcinst.ini",
          std::string(sandbox::kRootHome) + "/Library/ODBC/odbc.ini"}) {
      const struct stat st = box->lstat_of(path);
      files[path] = {box->exists(path), box->read_file(path), st.st_mode, st.st_uid, st.st_gid,
                     st.st_mtim.tv_sec * 1000000000L + st.st_mtim.tv_nsec};
    }
    return files;
  }

  // A stand-in for sudo that ends every call with `exit_status`.
  std::string install_standin(int exit_status) {
    std::string script = kStandIn;
    script.replace(script.find("EXIT"), 4, std::to_string(exit_status));
    box->write_file("/.sandbox/rights/sudo", script, 0755);
    box->make_dir("/var/standin", 0777);
    return box->host("/.sandbox/rights/sudo") + ":/usr/bin/sudo";
  }
  std::vector<Strings> standin_calls() const {
    std::vector<Strings> calls;
    std::istringstream in(box->read_file(kStandInRecord));
    std::string line;
    while (std::getline(in, line)) calls.push_back(split_nul(line));
    return calls;
  }

  // The real sudo under a policy of this sandbox's own; the shadow entries
  // let its account checks pass, so only the policy decides.
  Strings real_sudo_with_policy(const std::string& policy) {
    box->write_file("/.sandbox/rights/sudoers",
                    "Defaults !syslog\nDefaults env_reset\nroot ALL=(ALL:ALL) ALL\n" + policy,
                    0440);
    box->write_file("/.sandbox/rights/shadow",
                    "root:*:19000:0:99999:7:::\ntester:*:19000:0:99999:7:::\n", 0600);
    return {box->host("/.sandbox/rights/sudoers") + ":/etc/sudoers",
            box->host("/.sandbox/rights/shadow") + ":/etc/shadow"};
  }

  // Runs the program as the tester with element 0 naming the copy wrapper,
  // and comes back once the copy, if any, has ended.
  RunResult run_as_tester_through_wrapper(const Strings& arguments, RunOptions options) {
    box->write_file(kCopyWrapper, kCopyWrapperScript, 0755);
    box->make_dir("/var/copy", 0755);
    options.as = kTester;
    options.binds.push_back(std::string(ZEPHRANE_STAGE_DIR) + ":/opt/zephrane");
    Strings command{"/bin/bash", "-c", kRunAsWrapperAndWait, "run"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return box->run(command, options);
  }

  std::unique_ptr<Sandbox> box;
};

TEST_F(Rights, RootGoesOnWithoutSudoAndEndsOk) {
  for (const Strings& arguments : {Strings{"-postinstall", "/"}, Strings{"-preinstall"}}) {
    prepare();
    RunOptions options;
    options.binds = {install_standin(0)};
    const RunResult run = box->run_program(arguments, options);
    EXPECT_EQ(run.status, 0) << arguments[0];
    EXPECT_EQ(run.err, "OK\n") << arguments[0];
    EXPECT_EQ(run.out, "") << arguments[0];
    EXPECT_TRUE(standin_calls().empty()) << arguments[0];
    const bool has_work = arguments[0] == "-postinstall";
    EXPECT_EQ(box->read_file("/Library/ODBC/odbcinst.ini").find(kAnsiSection) !=
                  std::string::npos,
              has_work)
        << arguments[0];
  }
}

TEST_F(Rights, AnAccountSudoWillNotElevateIsRefusedAndChangesNothing) {
  struct Case {
    const char* what;
    std::function<Strings()> sudo;
    std::vector<Strings> standin_calls;
  };
  const Case cases[] = {
      {"the real sudo, whose policy does not list the account",
       [&] { return real_sudo_with_policy(""); }, {}},
      {"a sudo that refuses", [&] { return Strings{install_standin(1)}; }, {{"-n", "-v"}}},
      {"no sudo at all",
       [&] {
         box->write_file("/.sandbox/rights/not-a-program", "", 0644);
         return Strings{box->host("/.sandbox/rights/not-a-program") + ":/usr/bin/sudo"};
       },
       {}},
  };
  for (const Case& c : cases) {
    prepare();
    const auto before = configuration();
    RunOptions options;
    options.as = kTester;
    options.binds = c.sudo();
    const RunResult run = box->run_program({"-postinstall", "/"}, options);
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(run.err, kRefused) << c.what;
    EXPECT_EQ(run.err.size(), 45u) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(configuration(), before) << c.what;
    EXPECT_FALSE(box->exists(std::string(kTesterHome) + "/Library/ODBC")) << c.what;
    EXPECT_EQ(standin_calls(), c.standin_calls) << c.what;
  }
}

// Driven from the command line, the account asks nothing, not even a sudo
// that would say yes, and goes on with its own rights. Those do not reach the
// system's files: a run with no work ends OK, and a run with work stops at
// the driver registration the system refuses it, having changed nothing of
// the system's.
TEST_F(Rights, CommandLineInstallAsksNothingAndGoesOnWithTheAccountsRights) {
  for (const Strings& arguments : {Strings{"-preinstall"}, Strings{"-postinstall", "/"}}) {
    prepare();
    const auto before = configuration();
    RunOptions options;
    options.as = kTester;
    options.env = {"COMMAND_LINE_INSTALL="};
    options.binds = {install_standin(0)};
    const RunResult run = box->run_program(arguments, options);
    EXPECT_EQ(run.status, 0) << arguments[0];
    EXPECT_TRUE(standin_calls().empty()) << arguments[0];
    EXPECT_EQ(run.out, "") << arguments[0];
    const auto after = configuration();
    const std::string system_ini = "/Library/ODBC/odbc.ini";
    const std::string system_registry = "/Library/ODBC/odbcinst.ini";
    EXPECT_EQ(after.at(system_ini), before.at(system_ini)) << arguments[0];
    EXPECT_EQ(after.at(system_registry), before.at(system_registry)) << arguments[0];
    if (arguments[0] == "-preinstall") {
      EXPECT_EQ(run.err, "OK\n");
    } else {
      EXPECT_TRUE(run.err.starts_with("Failed (")) << run.err;
      EXPECT_NE(run.err, kRefused);
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
  }
}

// Once sudo lets the account in, the program hands over: the copy runs as
// root with the same elements, does the work, and its line is the only one.
TEST_F(Rights, AnAccountSudoWillElevateHandsTheRunToAPrivilegedCopy) {
  for (const Strings& arguments : {Strings{"-postinstall", "/"}, Strings{"-preinstall"}}) {
    prepare();
    RunOptions options;
    options.binds = real_sudo_with_policy("tester ALL=(root) NOPASSWD: ALL\n");
    const RunResult run = run_as_tester_through_wrapper(arguments, options);
    EXPECT_EQ(run.status, 0) << arguments[0];
    EXPECT_EQ(run.err, "OK\n") << arguments[0];
    EXPECT_EQ(run.out, "") << arguments[0];

    Strings started = split_nul(box->read_file(kCopyRecord));
    ASSERT_FALSE(started.empty()) << arguments[0] << ": no copy was started";
    EXPECT_EQ(started.front(), "0") << "the copy's user id";
    EXPECT_EQ(Strings(started.begin() + 1, started.end()), arguments);

    const bool has_work = arguments[0] == "-postinstall";
    const std::string registry = box->read_file("/Library/ODBC/odbcinst.ini");
    EXPECT_EQ(registry.find(kAnsiSection) != std::string::npos, has_work) << registry;
    if (has_work) {
      // The copy, not the account, prepared the account's files.
      const struct stat ini = box->lstat_of(std::string(kTesterHome) + "/Library/ODBC/odbc.ini");
      EXPECT_EQ(ini.st_uid, kTesterUid);
      EXPECT_EQ(ini.st_mode & 07777, 0644u);
    }
  }
}

}  // namespace
