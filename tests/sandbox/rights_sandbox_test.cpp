// The installed program asking for the administrator right: as root, as an
// ordinary account that sudo will not elevate, as one it will under each
// kind of policy, driven from the command line, and started with signal
// settings that used to break the run. sudo is either the real one under a
// policy and shadow file of the sandbox's own, or a stand-in that records
// every command line it gets.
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

// The tester's password, and its hash in the sandbox's shadow file
// (`openssl passwd -6 -salt zephranetest 'correct horse'`).
constexpr const char* kTesterPassword = "correct horse";
constexpr const char* kTesterPasswordHash =
    "$6$zephranetest$"
    "DfD3rN0ZXWXDOoUVDrNQXq4SvBkg4IarHFu3RAEK3TUbr1RCOrNoRGLCT2ebejZF5vbQUSWgaHs2ey7"
    "Zm6mk//";

// Where the program's standard error (the report stream here, as there is
// no /nonexist) and standard output end up.
constexpr const char* kReport = "/var/report/err";
constexpr const char* kOutput = "/var/report/out";
// Every command sudo runs and every refusal, one entry a line.
constexpr const char* kSudoLog = "/var/log/sudo.log";

// start MODE PATH ELEMENT0 [ARG...]: runs PATH under the name ELEMENT0 with
// standard error in kReport, or with SIGCHLD ignored, or with standard
// error a pipe whose reading end is closed.
constexpr const char* kStarter = "/opt/run/start";
constexpr const char* kStarterScript = R"sh(#!/bin/bash
mode=$1 path=$2 name=$3
shift 3
case $mode in
  plain) exec -a "$name" "$path" "$@" 2>/var/report/err >/var/report/out ;;
  ignore-chld)
    exec /usr/bin/env --ignore-signal=CHLD "$path" "$@" 2>/var/report/err >/var/report/out ;;
  broken-stderr)
    mkfifo /var/report/pipe
    exec 3<>/var/report/pipe 4>/var/report/pipe 3<&-
    exec -a "$name" "$path" "$@" 2>&4 4>&- >/var/report/out ;;
esac
exit 125
)sh";
// on-terminal TYPED COMMAND...: runs COMMAND as the leader of a fresh
// terminal session, with TYPED and a newline typed ahead on that terminal.
// What the terminal shows goes to standard output.
constexpr const char* kOnTerminal = "/opt/run/on-terminal";
constexpr const char* kOnTerminalScript = R"sh(#!/bin/bash
typed=$1
shift
printf '%s\n' "$typed" | /usr/bin/script -qec "$(printf '%q ' "$@")" /dev/null
)sh";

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
    box = std::make_unique<Sandbox>(sandbox::current_test_name());
    box->add_account({"tester", kTesterUid, kStaffGid, kTesterHome});
    box->add_account({"bob", 502, 65534, "/var/empty"});
    box->make_dir(kTesterHome, 0755, kTesterUid, kStaffGid);
    box->make_dir(std::string(kTesterHome) + "/Library/Preferences", 0755, kTesterUid, kStaffGid);
    box->write_file(std::string(kTesterHome) + "/Library/Preferences/ODBC.preference",
                    "[Mine]\nDriver = /old/mine.so\n", 0644, kTesterUid, kStaffGid);
    // An installed system as a previous version left it.
    box->make_dir("/Library/ODBC", 0775, 0, 80);
    box->write_file("/Library/ODBC/odbc.ini", "[Old]\nDriver = /old/zephodbc.so\n", 0664, 0, 80);
    box->write_file("/Library/ODBC/odbcinst.ini", "[Old Driver]\nDriver = /old/zephodbc.so\n", 0664,
                    0, 80);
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
      files[path] = {box->exists(path), box->read_file(path),
                     st.st_mode,        st.st_uid,
                     st.st_gid,         st.st_mtim.tv_sec * 1000000000L + st.st_mtim.tv_nsec};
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
  // let its account checks pass, so only the policy decides. sudo logs what
  // it runs, and what it refuses, to kSudoLog.
  Strings real_sudo_with_policy(const std::string& policy) {
    box->write_file(
        "/.sandbox/rights/sudoers",
        "Defaults !syslog\nDefaults env_reset\nDefaults logfile=" + std::string(kSudoLog) +
            "\nDefaults loglinelen=0\nroot ALL=(ALL:ALL) ALL\n" + policy,
        0440);
    box->write_file("/.sandbox/rights/shadow",
                    "root:*:19000:0:99999:7:::\ntester:" + std::string(kTesterPasswordHash) +
                        ":19000:0:99999:7:::\nbob:*:19000:0:99999:7:::\n",
                    0600);
    box->make_dir("/var/log");
    return {box->host("/.sandbox/rights/sudoers") + ":/etc/sudoers",
            box->host("/.sandbox/rights/shadow") + ":/etc/shadow"};
  }

  struct SudoRun {
    std::string user;
    std::string command;
    bool operator==(const SudoRun&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const SudoRun& run) {
      return out << run.user << ": " << run.command;
    }
  };
  // The commands sudo ran for the tester, as whom; the checks and the
  // authentication leave no entry unless they fail, and a failure names
  // its reason where a run names its terminal or folder.
  std::vector<SudoRun> sudo_runs() const {
    std::vector<SudoRun> runs;
    std::istringstream in(box->read_file(kSudoLog));
    std::string line;
    constexpr std::string_view kWho = " : tester : ";
    while (std::getline(in, line)) {
      const std::size_t who = line.find(kWho);
      if (who == std::string::npos) continue;
      const std::string rest = line.substr(who + kWho.size());
      if (!rest.starts_with("TTY=") && !rest.starts_with("PWD=")) continue;
      const std::size_t user = rest.find("USER="), command = rest.find("COMMAND=");
      if (user == std::string::npos || command == std::string::npos) continue;
      runs.push_back(
          {rest.substr(user + 5, rest.find(" ;", user) - user - 5), rest.substr(command + 8)});
    }
    return runs;
  }

  // What sudo_runs() holds after a run: the copy as root, the program's own
  // file with the run's arguments, or nothing.
  static std::vector<SudoRun> copy_run(bool copy_runs, const Strings& arguments) {
    if (!copy_runs) return {};
    std::string command = sandbox::kProgram;
    for (const std::string& argument : arguments) command += " " + argument;
    return {{"root", command}};
  }

  // How the program is started: by which path, under which element 0, on a
  // terminal of its own with something typed ahead or with no terminal.
  struct Start {
    std::string mode = "plain";
    std::string path = sandbox::kProgram;
    std::string element0 = sandbox::kProgram;
    const char* typed = nullptr;  // nullptr: no terminal at all
  };
  RunResult start_program(const Strings& arguments, const Start& how, RunOptions options) {
    box->write_file(kStarter, kStarterScript, 0755);
    box->write_file(kOnTerminal, kOnTerminalScript, 0755);
    box->make_dir("/var/report", 0777);
    options.binds.push_back(std::string(ZEPHRANE_STAGE_DIR) + ":/opt/zephrane");
    Strings command = how.typed != nullptr ? Strings{kOnTerminal, how.typed}
                                           : Strings{"/usr/bin/setsid", "--wait"};
    command.insert(command.end(), {kStarter, how.mode, how.path, how.element0});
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
    EXPECT_EQ(box->read_file("/Library/ODBC/odbcinst.ini").find(kAnsiSection) != std::string::npos,
              has_work)
        << arguments[0];
  }
}

TEST_F(Rights, AnAccountSudoWillNotElevateIsRefusedAndChangesNothing) {
  struct Case {
    const char* what;
    std::function<Strings()> sudo;
    std::vector<Strings> standin_calls;
    Strings env;
  };
  const Case cases[] = {
      // A copy sudo ran as someone other than root must not start another:
      // sudo is not asked at all, not even one that would say yes.
      {"a copy that sudo did not make root",
       [&] { return Strings{install_standin(0)}; },
       {},
       {"SUDO_UID=501", "SUDO_GID=20", "SUDO_USER=tester"}},
      {"the real sudo, whose policy does not list the account",
       [&] { return real_sudo_with_policy(""); },
       {},
       {}},
      {"a sudo that refuses", [&] { return Strings{install_standin(1)}; }, {{"-n", "-v"}}, {}},
      {"no sudo at all",
       [&] {
         box->write_file("/.sandbox/rights/not-a-program", "", 0644);
         return Strings{box->host("/.sandbox/rights/not-a-program") + ":/usr/bin/sudo"};
       },
       {},
       {}},
  };
  for (const Case& c : cases) {
    prepare();
    const auto before = configuration();
    RunOptions options;
    options.as = kTester;
    options.binds = c.sudo();
    options.env = c.env;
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

// Under each kind of policy the run ends with one line: the copy's, when
// sudo runs exactly the command it was asked about as root, else the first
// process's refusal. Nothing of sudo's reaches the report stream.
TEST_F(Rights, EachSudoPolicyEndsWithOneLineFromTheCopyOrTheFirstProcess) {
  const std::string program = sandbox::kProgram;
  const std::string exact = "tester ALL=(root) NOPASSWD: " + program;
  Start on_terminal;
  on_terminal.typed = kTesterPassword;
  Start wrong_password;
  wrong_password.typed = "wrong horse";
  Start through_link;
  through_link.path = through_link.element0 = "/opt/links/zephrane-setup";
  Start chosen_name;
  chosen_name.element0 = "zephrane-setup";
  struct Case {
    const char* what;
    std::string policy;
    Strings arguments;
    Start how;
    bool copy_runs;
  };
  const Case cases[] = {
      {"a password, default timestamps",
       "Defaults lecture=always\ntester ALL=(ALL:ALL) ALL\n",
       {"-postinstall", "/"},
       on_terminal,
       true},
      {"a password, timestamps per parent process",
       "Defaults timestamp_type=ppid\nDefaults lecture=always\ntester ALL=(ALL:ALL) ALL\n",
       {"-postinstall", "/"},
       on_terminal,
       true},
      // The password is taken, but kept for no later command: the check
      // fails, so the copy is never started.
      {"a password, kept for no later command",
       "Defaults timestamp_timeout=0\ntester ALL=(ALL:ALL) ALL\n",
       {"-postinstall", "/"},
       on_terminal,
       false},
      {"a wrong password",
       "tester ALL=(ALL:ALL) ALL\n",
       {"-postinstall", "/"},
       wrong_password,
       false},
      {"a password, but no terminal to ask on",
       "tester ALL=(ALL:ALL) ALL\n",
       {"-postinstall", "/"},
       {},
       false},
      {"another account by default",
       "Defaults runas_default=bob\ntester ALL=(ALL:ALL) NOPASSWD: ALL\n",
       {"-postinstall", "/"},
       {},
       true},
      {"only another account",
       "tester ALL=(bob) NOPASSWD: ALL\n",
       {"-postinstall", "/"},
       {},
       false},
      {"the program's path, started through a link",
       exact + "\n",
       {"-postinstall", "/"},
       through_link,
       true},
      {"the program's path, started under another name",
       exact + "\n",
       {"-postinstall", "/"},
       chosen_name,
       true},
      {"the program without arguments", exact + " \"\"\n", {"-postinstall", "/"}, {}, false},
      {"the program without arguments, started with none", exact + " \"\"\n", {}, {}, true},
      {"one exact command line", exact + " -postinstall /\n", {"-postinstall", "/"}, {}, true},
      {"one exact command line, another one started",
       exact + " -postinstall /\n",
       {"-postupgrade", "/"},
       {},
       false},
      {"everything", "tester ALL=(root) NOPASSWD: ALL\n", {"-postinstall", "/"}, {}, true},
      {"everything, a phase with no work",
       "tester ALL=(root) NOPASSWD: ALL\n",
       {"-preinstall"},
       {},
       true},
      {"no rule", "", {"-postinstall", "/"}, {}, false},
  };
  for (const Case& c : cases) {
    prepare();
    box->symlink(program, "/opt/links/zephrane-setup");
    const auto before = configuration();
    RunOptions options;
    options.as = kTester;
    options.binds = real_sudo_with_policy(c.policy);
    const RunResult run = start_program(c.arguments, c.how, options);
    EXPECT_EQ(run.status, 0) << c.what;
    EXPECT_EQ(box->read_file(kReport), c.copy_runs ? "OK\n" : kRefused) << c.what;
    EXPECT_EQ(box->read_file(kOutput), "") << c.what;

    EXPECT_EQ(sudo_runs(), copy_run(c.copy_runs, c.arguments)) << c.what << "\n"
                                                               << box->read_file(kSudoLog);

    const bool has_work = c.arguments.empty() || c.arguments[0] == "-postinstall";
    if (!c.copy_runs) {
      EXPECT_EQ(configuration(), before) << c.what;
    } else if (has_work) {
      EXPECT_NE(box->read_file("/Library/ODBC/odbcinst.ini").find(kAnsiSection), std::string::npos)
          << c.what;
      // The copy, not the account, prepared the account's files.
      const struct stat ini = box->lstat_of(std::string(kTesterHome) + "/Library/ODBC/odbc.ini");
      EXPECT_EQ(ini.st_uid, kTesterUid) << c.what;
      EXPECT_EQ(ini.st_mode & 07777, 0644u) << c.what;
    } else {
      EXPECT_EQ(box->read_file("/Library/ODBC/odbcinst.ini"),
                before.at("/Library/ODBC/odbcinst.ini").content)
          << c.what;
    }
  }
}

// A caller's SIGCHLD set to be ignored, or a standard error whose reader is
// gone, changes neither the ending nor the exit status.
TEST_F(Rights, InheritedSignalSettingsDoNotChangeTheEnding) {
  struct Case {
    const char* what;
    bool as_tester;
    std::string policy;
    Strings arguments;
    std::string mode;
    const char* line;  // nullptr: written where nobody can read it
    bool copy_runs;
  };
  const std::string everything = "tester ALL=(root) NOPASSWD: ALL\n";
  const Case cases[] = {
      {"SIGCHLD ignored, through the copy",
       true,
       everything,
       {"-postinstall", "/"},
       "ignore-chld",
       "OK\n",
       true},
      {"SIGCHLD ignored, as root",
       false,
       everything,
       {"-postinstall", "/"},
       "ignore-chld",
       "OK\n",
       false},
      {"SIGCHLD ignored, refused", true, "", {"-postinstall", "/"}, "ignore-chld", kRefused, false},
      {"a closed pipe, as root, no work",
       false,
       everything,
       {"-preinstall"},
       "broken-stderr",
       nullptr,
       false},
      {"a closed pipe, as root",
       false,
       everything,
       {"-postinstall", "/"},
       "broken-stderr",
       nullptr,
       false},
      {"a closed pipe, through the copy",
       true,
       everything,
       {"-postinstall", "/"},
       "broken-stderr",
       nullptr,
       true},
      {"a closed pipe, refused", true, "", {"-postinstall", "/"}, "broken-stderr", nullptr, false},
  };
  for (const Case& c : cases) {
    prepare();
    RunOptions options;
    if (c.as_tester) options.as = kTester;
    options.binds = real_sudo_with_policy(c.policy);
    Start how;
    how.mode = c.mode;
    const RunResult run = start_program(c.arguments, how, options);
    EXPECT_EQ(run.status, 0) << c.what;
    if (c.line != nullptr) {
      EXPECT_EQ(box->read_file(kReport), c.line) << c.what;
    }
    EXPECT_EQ(sudo_runs(), copy_run(c.copy_runs, c.arguments)) << c.what;
    // The work was done wherever the right was held, seen or not.
    const bool done = c.arguments[0] == "-postinstall" && (!c.as_tester || c.copy_runs);
    EXPECT_EQ(box->read_file("/Library/ODBC/odbcinst.ini").find(kAnsiSection) != std::string::npos,
              done)
        << c.what;
  }
}

}  // namespace
