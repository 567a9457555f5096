// The local authorization layer against a stand-in for sudo: a script that
// records each command line it is given and ends as the test tells it.
// Requests by an ordinary account run in a child process that has dropped
// to that account, optionally with a terminal of its own.
#include "platform/authorization_local.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fake_system_log.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "private_scratch.h"

namespace {

namespace fs = std::filesystem;
using platform::AuthorizationFlags;
using platform::AuthorizationItem;
using platform::AuthorizationRef;
using platform::AuthorizationRights;
using platform::errAuthorizationSuccess;
using platform::LocalAuthorization;
using platform::OSStatus;
using Strings = std::vector<std::string>;

constexpr AuthorizationFlags kSilently = platform::kAuthorizationFlagExtendRights;
constexpr AuthorizationFlags kAskingTheUser =
    platform::kAuthorizationFlagExtendRights | platform::kAuthorizationFlagInteractionAllowed;
constexpr uid_t kNobody = 65534;

char kRightsPath[] = "/Library/ODBC/odbcinst.ini";
AuthorizationItem kAdminItem{"system.privilege.admin", sizeof kRightsPath - 1, kRightsPath, 0};
const AuthorizationRights kAdmin{1, &kAdminItem};
const AuthorizationRights kNoRights{0, nullptr};

#define NEEDS_ROOT()                                                               \
  do {                                                                             \
    if (geteuid() != 0) {                                                          \
      const char* ci = std::getenv("CI");                                          \
      if (ci != nullptr && std::string_view(ci) == "true") FAIL() << "needs root"; \
      GTEST_SKIP() << "needs root to act as root and as another account";          \
    }                                                                              \
  } while (0)

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};

// Writes each command line as NUL-ended arguments and a newline, and its
// parent's process id and ignored-signal mask to a second record. A -l
// query (may this command be run?) runs STANDIN_LIST_THEN and exits with
// STANDIN_LIST_EXIT. Anything else, when STANDIN_GATE_FD is set, waits until
// that descriptor reaches its end, and exits with STANDIN_EXIT or is killed
// when STANDIN_EXIT is "kill".
constexpr const char* kStandIn = R"sh(#!/bin/sh
printf '%s\000' "$@" >> "$STANDIN_RECORD"
printf '\n' >> "$STANDIN_RECORD"
printf '%s %s\n' "$PPID" "$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)" \
  >> "$STANDIN_RECORD.processes"
for argument in "$@"; do
  if [ "$argument" = -- ]; then break; fi
  if [ "$argument" = -l ]; then eval "$STANDIN_LIST_THEN"; exit "${STANDIN_LIST_EXIT:-0}"; fi
done
if [ -n "$STANDIN_GATE_FD" ]; then eval "cat <&$STANDIN_GATE_FD" > /dev/null; fi
if [ "$STANDIN_EXIT" = kill ]; then kill -KILL $$; fi
exit "${STANDIN_EXIT:-0}"
)sh";

// The file of the process running the tests: what the check and the copy
// run, whatever tool name was given.
std::string this_program() { return fs::read_symlink("/proc/self/exe").string(); }

class LocalAuthorizationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Requests as nobody run the stand-in from here, so as root it lives
    // where nobody can reach it whatever the checkout's parents allow.
    const std::string base = test_support::private_scratch().empty()
                                 ? std::string(ZEPHRANE_RIGHTS_SCRATCH)
                                 : test_support::private_scratch() + "/rights";
    dir_ = fs::path(base) / info->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The account a request is made as writes its record here.
    fs::permissions(dir_, fs::perms::all);
    standin_ = (dir_ / "sudo").string();
    std::ofstream(standin_) << kStandIn;
    fs::permissions(standin_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    record_ = (dir_ / "record").string();
  }

  // The command lines the stand-in was run with, each without sudo's name.
  std::vector<Strings> standin_calls() const {
    std::ifstream in(record_, std::ios::binary);
    std::vector<Strings> calls;
    std::string line;
    while (std::getline(in, line)) {
      Strings arguments;
      std::istringstream fields(line);
      std::string field;
      while (std::getline(fields, field, '\0')) arguments.push_back(field);
      calls.push_back(arguments);
    }
    return calls;
  }

  struct StandInProcess {
    pid_t parent;
    bool ignores_sigpipe;
  };
  // Who started each call, and whether it came in with SIGPIPE ignored.
  std::vector<StandInProcess> standin_processes() const {
    std::ifstream in(record_ + ".processes");
    std::vector<StandInProcess> processes;
    long parent = 0;
    std::string mask;
    while (in >> parent >> mask) {
      const unsigned long long ignored = std::stoull(mask, nullptr, 16);
      processes.push_back({pid_t(parent), (ignored & (1ULL << (SIGPIPE - 1))) != 0});
    }
    return processes;
  }

  void forget_calls() const {
    fs::remove(record_);
    fs::remove(record_ + ".processes");
  }

  fs::path dir_;
  std::string standin_;
  std::string record_;
};

// Runs `body` in a child process that has become `uid` (and, when asked,
// the leader of a session whose controlling terminal is a fresh pty) and
// gives back the results it reports.
std::vector<OSStatus> in_child(uid_t uid, bool with_terminal,
                               const std::function<std::vector<OSStatus>()>& body) {
  int results[2];
  if (pipe2(results, O_CLOEXEC) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    if (with_terminal) {
      // Opening the pty's far side as a session leader makes it the
      // controlling terminal.
      const int primary = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (setsid() < 0 || primary < 0 || grantpt(primary) != 0 || unlockpt(primary) != 0 ||
          open(ptsname(primary), O_RDWR | O_CLOEXEC) < 0) {
        _exit(2);
      }
    }
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
      _exit(3);
    }
    for (const OSStatus status : body()) {
      if (write(results[1], &status, sizeof status) != sizeof status) _exit(4);
    }
    _exit(0);
  }
  close(results[1]);
  std::vector<OSStatus> reported;
  OSStatus status = 0;
  while (read(results[0], &status, sizeof status) == sizeof status) reported.push_back(status);
  close(results[0]);
  int exit_status = -1;
  waitpid(child, &exit_status, 0);
  EXPECT_TRUE(WIFEXITED(exit_status) && WEXITSTATUS(exit_status) == 0) << exit_status;
  return reported;
}

// A fresh layer and reference asking once, as the run's stage asks.
std::vector<OSStatus> ask_once(const std::string& sudo, AuthorizationFlags flags) {
  LocalAuthorization authorization(sudo.c_str());
  AuthorizationRef reference = nullptr;
  (void)authorization.AuthorizationCreate(&kNoRights, nullptr, 0, &reference);
  return {authorization.AuthorizationCopyRights(reference, &kAdmin, nullptr, flags, nullptr)};
}

TEST_F(LocalAuthorizationTest, ReferencesAreKnownFromCreateUntilFree) {
  LocalAuthorization authorization(standin_.c_str());
  EXPECT_NE(authorization.AuthorizationCreate(&kNoRights, nullptr, 0, nullptr),
            errAuthorizationSuccess);

  AuthorizationRef untouched = nullptr;
  EXPECT_NE(authorization.AuthorizationCreate(&kAdmin, nullptr, 0, &untouched),
            errAuthorizationSuccess);
  EXPECT_EQ(untouched, nullptr);

  AuthorizationRef first = nullptr, second = nullptr;
  ASSERT_EQ(authorization.AuthorizationCreate(&kNoRights, nullptr, 0, &first),
            errAuthorizationSuccess);
  ASSERT_EQ(authorization.AuthorizationCreate(nullptr, nullptr, 0, &second),
            errAuthorizationSuccess);
  ASSERT_NE(first, nullptr);
  EXPECT_NE(first, second);

  EXPECT_EQ(authorization.AuthorizationFree(first, platform::kAuthorizationFlagDestroyRights),
            errAuthorizationSuccess);
  EXPECT_NE(authorization.AuthorizationFree(first, 0), errAuthorizationSuccess);
  EXPECT_NE(authorization.AuthorizationCopyRights(first, &kAdmin, nullptr, kAskingTheUser, nullptr),
            errAuthorizationSuccess);
  char* const no_arguments[] = {nullptr};
  EXPECT_NE(authorization.AuthorizationExecuteWithPrivileges(first, "/bin/true", 0, no_arguments,
                                                             nullptr),
            errAuthorizationSuccess);
  EXPECT_NE(authorization.AuthorizationFree(nullptr, 0), errAuthorizationSuccess);
  // The other reference outlives the first; the layer frees it at the end.
  EXPECT_EQ(authorization.AuthorizationCopyRights(second, &kNoRights, nullptr, kSilently, nullptr),
            platform::errAuthorizationDenied);
  EXPECT_TRUE(standin_calls().empty());
}

// Even as root, only the administrator right, asked for as the platform
// asks for it, is ever granted. The first row is the control.
TEST_F(LocalAuthorizationTest, GrantsOnlyTheAdminRightExtendedAsRoot) {
  NEEDS_ROOT();
  AuthorizationItem other{"system.privilege.taskport", 0, nullptr, 0};
  AuthorizationItem nameless{nullptr, 0, nullptr, 0};
  AuthorizationItem admin_and_other[] = {kAdminItem, other};
  const AuthorizationRights only_other{1, &other};
  const AuthorizationRights only_nameless{1, &nameless};
  const AuthorizationRights mixed{2, admin_and_other};
  const AuthorizationRights count_without_items{1, nullptr};
  AuthorizationRights* copy_out = nullptr;
  struct Case {
    const char* what;
    const AuthorizationRights* rights;
    AuthorizationFlags flags;
    AuthorizationRights** authorized;
    bool granted;
  };
  const Case cases[] = {
      {"the admin right, extended", &kAdmin, kSilently, nullptr, true},
      {"no rights set", nullptr, kSilently, nullptr, false},
      {"an empty set", &kNoRights, kSilently, nullptr, false},
      {"a count without items", &count_without_items, kSilently, nullptr, false},
      {"another right", &only_other, kAskingTheUser, nullptr, false},
      {"a nameless right", &only_nameless, kAskingTheUser, nullptr, false},
      {"the admin right and another", &mixed, kAskingTheUser, nullptr, false},
      {"not extended", &kAdmin, platform::kAuthorizationFlagDefaults, nullptr, false},
      {"interaction but not extended", &kAdmin, platform::kAuthorizationFlagInteractionAllowed,
       nullptr, false},
      {"a copy of the granted set asked for", &kAdmin, kSilently, &copy_out, false},
  };
  for (const Case& c : cases) {
    LocalAuthorization authorization(standin_.c_str());
    AuthorizationRef reference = nullptr;
    ASSERT_EQ(authorization.AuthorizationCreate(&kNoRights, nullptr, 0, &reference),
              errAuthorizationSuccess);
    const OSStatus status =
        authorization.AuthorizationCopyRights(reference, c.rights, nullptr, c.flags, c.authorized);
    EXPECT_EQ(status == errAuthorizationSuccess, c.granted) << c.what << ": " << status;
    EXPECT_EQ(copy_out, nullptr) << c.what;
  }
  EXPECT_TRUE(standin_calls().empty());
}

struct AccountCase {
  const char* what;
  AuthorizationFlags flags;
  bool with_terminal;
  const char* standin_exit;  // nullptr: exit 0
  const char* list_exit;     // the answer to "may this program be run?"
  bool granted;
  std::vector<Strings> standin_calls;
  const char* sudo_uid = nullptr;  // SUDO_UID as sudo would have set it; nullptr: unset
};

TEST_F(LocalAuthorizationTest, AnOrdinaryAccountIsGrantedOnlyWhatSudoConfirms) {
  NEEDS_ROOT();
  const AccountCase cases[] = {
      {"without interaction", kSilently, false, nullptr, "0", false, {}},
      {"without interaction, on a terminal", kSilently, true, nullptr, "0", false, {}},
      {"sudo confirms without asking", kAskingTheUser, false, nullptr, "0", true, {{"-n", "-v"}}},
      {"sudo authenticates on the terminal", kAskingTheUser, true, nullptr, "0", true, {{"-v"}}},
      {"sudo refuses", kAskingTheUser, false, "1", "0", false, {{"-n", "-v"}}},
      {"sudo refuses on the terminal", kAskingTheUser, true, "1", "0", false, {{"-v"}}},
      {"sudo is killed", kAskingTheUser, true, "kill", "0", false, {{"-v"}}},
      // Whether sudo will run the copy is asked only when the copy's command
      // line is known, as it is started.
      {"sudo may not run the program", kAskingTheUser, false, nullptr, "1", true, {{"-n", "-v"}}},
      {"sudo may not run the program, on a terminal",
       kAskingTheUser,
       true,
       nullptr,
       "1",
       true,
       {{"-v"}}},
      // A copy that sudo ran as someone other than root: refused without
      // asking sudo anything, so it never starts a copy of its own.
      {"a copy not run as root", kAskingTheUser, false, nullptr, "0", false, {}, "501"},
      {"a copy not run as root, on a terminal", kAskingTheUser, true, nullptr, "0", false, {}, "0"},
      {"a copy not run as root, with an empty SUDO_UID",
       kAskingTheUser,
       true,
       nullptr,
       "0",
       false,
       {},
       ""},
  };
  for (const AccountCase& c : cases) {
    forget_calls();
    const ScopedEnv record("STANDIN_RECORD", record_);
    const ScopedEnv exit("STANDIN_EXIT", c.standin_exit == nullptr ? "0" : c.standin_exit);
    const ScopedEnv list_exit("STANDIN_LIST_EXIT", c.list_exit);
    const std::vector<OSStatus> status = in_child(kNobody, c.with_terminal, [&] {
      // Only in the child, and before the layer is made: it reads this once.
      if (c.sudo_uid != nullptr) setenv("SUDO_UID", c.sudo_uid, 1);
      return ask_once(standin_, c.flags);
    });
    ASSERT_EQ(status.size(), 1u) << c.what;
    EXPECT_EQ(status[0] == errAuthorizationSuccess, c.granted) << c.what << ": " << status[0];
    EXPECT_EQ(standin_calls(), c.standin_calls) << c.what;
  }
}

TEST_F(LocalAuthorizationTest, WithoutAUsableSudoNothingIsGranted) {
  NEEDS_ROOT();
  const std::string not_executable = (dir_ / "plain-file").string();
  std::ofstream(not_executable) << kStandIn;
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::others_read);
  const std::string missing = (dir_ / "no-such-sudo").string();
  const ScopedEnv record("STANDIN_RECORD", record_);
  for (const std::string& sudo : {missing, not_executable, std::string("sudo")}) {
    const std::vector<OSStatus> status = in_child(kNobody, true, [&] {
      // A relative name would find the stand-in from here, were it run.
      if (chdir(dir_.c_str()) != 0) return std::vector<OSStatus>{};
      return ask_once(sudo, kAskingTheUser);
    });
    ASSERT_EQ(status.size(), 1u) << sudo;
    EXPECT_NE(status[0], errAuthorizationSuccess) << sudo;
  }
  EXPECT_TRUE(standin_calls().empty());
}

// Each refusal leaves one record saying why, for the rights' facility; a
// grant leaves none. The child reports back whether the one record it got
// names the cause.
TEST_F(LocalAuthorizationTest, ARefusalIsRecordedWithItsCause) {
  NEEDS_ROOT();
  struct Case {
    const char* what;
    bool missing_sudo;
    const char* standin_exit;
    const char* sudo_uid;
    const char* cause;  // null: no record
  };
  const Case cases[] = {
      {"sudo missing", true, "0", nullptr, "sudo is missing"},
      {"sudo refuses", false, "1", nullptr, "sudo did not accept the account"},
      {"a copy not run as root", false, "0", "501", "started by sudo as an account other"},
      {"sudo confirms", false, "0", nullptr, nullptr},
  };
  const std::string missing = (dir_ / "no-such-sudo").string();
  for (const Case& c : cases) {
    forget_calls();
    const ScopedEnv record("STANDIN_RECORD", record_);
    const ScopedEnv exit("STANDIN_EXIT", c.standin_exit);
    const ScopedEnv list_exit("STANDIN_LIST_EXIT", "0");
    const std::vector<OSStatus> got = in_child(kNobody, false, [&] {
      if (c.sudo_uid != nullptr) setenv("SUDO_UID", c.sudo_uid, 1);
      fakes::FakeSystemLog log;
      LocalAuthorization authorization(c.missing_sudo ? missing.c_str() : standin_.c_str());
      authorization.record_refusals_to(log);
      AuthorizationRef reference = nullptr;
      (void)authorization.AuthorizationCreate(&kNoRights, nullptr, 0, &reference);
      const OSStatus status = authorization.AuthorizationCopyRights(reference, &kAdmin, nullptr,
                                                                    kAskingTheUser, nullptr);
      const bool named = log.records.size() == 1 && c.cause != nullptr &&
                         log.records[0].starts_with("rights: rights refused for user ") &&
                         log.records[0].find(c.cause) != std::string::npos;
      return std::vector<OSStatus>{status, OSStatus(log.records.size()), OSStatus(named)};
    });
    ASSERT_EQ(got.size(), 3u) << c.what;
    EXPECT_EQ(got[0] == errAuthorizationSuccess, c.cause == nullptr) << c.what;
    EXPECT_EQ(got[1], c.cause == nullptr ? 0 : 1) << c.what;
    EXPECT_EQ(got[2], c.cause == nullptr ? 0 : 1) << c.what;
  }
}

// Whoever started it: a copy that sudo did make root goes on.
TEST_F(LocalAuthorizationTest, RootIsGrantedWithoutSudo) {
  NEEDS_ROOT();
  const ScopedEnv record("STANDIN_RECORD", record_);
  for (const bool started_by_sudo : {false, true}) {
    if (started_by_sudo) setenv("SUDO_UID", "501", 1);
    for (const AuthorizationFlags flags : {kSilently, kAskingTheUser}) {
      EXPECT_EQ(ask_once(standin_, flags), std::vector<OSStatus>{errAuthorizationSuccess})
          << started_by_sudo;
    }
  }
  unsetenv("SUDO_UID");
  EXPECT_TRUE(standin_calls().empty());
}

// Starts the copy through a layer that holds the right, then waits until
// every process that inherited `finished` has ended: the check and the copy,
// if they were started at all. The copy is held at a gate until the start
// has returned, so a start that waited for its copy would never return.
class CopyStart : public LocalAuthorizationTest {
 protected:
  OSStatus start(const char* tool, std::vector<const char*> arguments, bool granted = true,
                 std::FILE** pipe = nullptr) {
    const ScopedEnv record("STANDIN_RECORD", record_);
    int gate[2], finished[2];
    EXPECT_EQ(pipe2(gate, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(finished, O_CLOEXEC), 0);
    // Inherited on purpose by whatever the layer starts.
    fcntl(gate[0], F_SETFD, 0);
    fcntl(finished[1], F_SETFD, 0);
    const ScopedEnv gate_fd("STANDIN_GATE_FD", std::to_string(gate[0]));

    LocalAuthorization authorization(standin_.c_str());
    AuthorizationRef reference = nullptr;
    EXPECT_EQ(authorization.AuthorizationCreate(&kNoRights, nullptr, 0, &reference),
              errAuthorizationSuccess);
    if (granted) {
      EXPECT_EQ(
          authorization.AuthorizationCopyRights(reference, &kAdmin, nullptr, kSilently, nullptr),
          errAuthorizationSuccess);
    }
    arguments.push_back(nullptr);
    const OSStatus status = authorization.AuthorizationExecuteWithPrivileges(
        reference, tool, platform::kAuthorizationFlagDefaults,
        const_cast<char* const*>(arguments.data()), pipe);

    close(gate[0]);
    close(gate[1]);
    close(finished[1]);
    char byte;
    while (read(finished[0], &byte, 1) > 0) {
    }
    close(finished[0]);
    return status;
  }

  // What sudo is asked before the copy, and what it runs: one vector.
  static Strings check_of(const Strings& vector) {
    Strings call{"-n", "-l", "-u", "root", "--"};
    call.insert(call.end(), vector.begin(), vector.end());
    return call;
  }
  static Strings start_of(const Strings& vector) {
    Strings call{"-n", "-u", "root", "--"};
    call.insert(call.end(), vector.begin(), vector.end());
    return call;
  }
};

// Whatever the tool was called, the command sudo is asked about and the one
// it runs are this program's own file with the arguments unchanged. Every
// sudo is this process's own child: sudo's ppid timestamps name the parent.
TEST_F(CopyStart, ChecksAndRunsOneCommandLineAsRoot) {
  NEEDS_ROOT();
  const std::string self = this_program();
  struct Case {
    const char* tool;
    std::vector<const char*> arguments;
    Strings vector;
  };
  const Case cases[] = {
      {"/opt/zephrane/bin/zephrane-odbc-setup", {}, {self}},
      // A link to the program or a name chosen with exec -a: not what runs.
      {"/opt/bin/setup",
       {"-postinstall", "/Volumes/Target", "-psn_0_1"},
       {self, "-postinstall", "/Volumes/Target", "-psn_0_1"}},
      {"bin/setup", {"", "two words", "--", "-v"}, {self, "", "two words", "--", "-v"}},
      // A bare name: neither a search of the caller's PATH nor a file of
      // that name in the working directory.
      {"setup", {"-preinstall"}, {self, "-preinstall"}},
      {"-v", {}, {self}},
      {self.c_str(), {"-postinstall", "/"}, {self, "-postinstall", "/"}},
  };
  for (const Case& c : cases) {
    forget_calls();
    EXPECT_EQ(start(c.tool, c.arguments), errAuthorizationSuccess) << c.tool;
    EXPECT_EQ(standin_calls(), (std::vector<Strings>{check_of(c.vector), start_of(c.vector)}))
        << c.tool;
    const auto processes = standin_processes();
    EXPECT_EQ(processes.size(), 2u) << c.tool;
    for (const auto& process : processes) EXPECT_EQ(process.parent, getpid()) << c.tool;
  }
}

// A check that does not say yes, or a copy that cannot be run, is a failed
// start with nothing left running.
TEST_F(CopyStart, NoCopyRunsUnlessTheCheckAgreesAndSudoExecs) {
  NEEDS_ROOT();
  const Strings vector{this_program(), "-postinstall", "/"};
  struct Case {
    const char* what;
    const char* list_exit;
    const char* list_then;
    OSStatus status;
  };
  const Case cases[] = {
      {"the check says no", "1", "", platform::errAuthorizationDenied},
      {"the check is killed", "0", "kill -KILL $$", platform::errAuthorizationDenied},
      // sudo is gone by the time the copy is started: exec fails.
      {"sudo cannot be run", "0", "chmod a-x \"$0\"", platform::errAuthorizationToolExecuteFailure},
  };
  for (const Case& c : cases) {
    forget_calls();
    const ScopedEnv list_exit("STANDIN_LIST_EXIT", c.list_exit);
    const ScopedEnv list_then("STANDIN_LIST_THEN", c.list_then);
    EXPECT_EQ(start("/opt/bin/setup", {"-postinstall", "/"}), c.status) << c.what;
    EXPECT_EQ(standin_calls(), std::vector<Strings>{check_of(vector)}) << c.what;
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << c.what;
    EXPECT_EQ(errno, ECHILD) << c.what;
    fs::permissions(standin_,
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
  }
}

// Nothing of the copy is left for this process to reap.
TEST_F(CopyStart, LeavesNoChildBehind) {
  NEEDS_ROOT();
  ASSERT_EQ(start("/opt/bin/setup", {"-postinstall"}), errAuthorizationSuccess);
  ASSERT_EQ(standin_calls().size(), 2u);
  errno = 0;
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

// The process that started the copy outlives it: freeing the reference, or
// ending the layer with the reference never freed, waits for the copy.
TEST_F(CopyStart, TheLayerWaitsForTheCopyBeforeItForgetsIt) {
  NEEDS_ROOT();
  for (const bool freed : {true, false}) {
    forget_calls();
    const ScopedEnv record("STANDIN_RECORD", record_);
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    platform::UniqueFd gate_read(ends[0]), gate_write(ends[1]);
    fcntl(gate_read.get(), F_SETFD, 0);
    const ScopedEnv gate_fd("STANDIN_GATE_FD", std::to_string(gate_read.get()));

    auto authorization = std::make_unique<LocalAuthorization>(standin_.c_str());
    AuthorizationRef reference = nullptr;
    ASSERT_EQ(authorization->AuthorizationCreate(&kNoRights, nullptr, 0, &reference),
              errAuthorizationSuccess);
    ASSERT_EQ(
        authorization->AuthorizationCopyRights(reference, &kAdmin, nullptr, kSilently, nullptr),
        errAuthorizationSuccess);
    char* const no_arguments[] = {nullptr};
    ASSERT_EQ(authorization->AuthorizationExecuteWithPrivileges(reference, "/opt/bin/setup", 0,
                                                                no_arguments, nullptr),
              errAuthorizationSuccess);
    gate_read.reset();
    // Held at the gate, the copy is still running as this process's child.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), 0) << freed;
    gate_write.reset();
    if (freed) {
      EXPECT_EQ(authorization->AuthorizationFree(reference, 0), errAuthorizationSuccess);
    } else {
      authorization.reset();
    }
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << freed;
    EXPECT_EQ(errno, ECHILD) << freed;
    EXPECT_EQ(standin_calls().size(), 2u) << freed;
  }
}

// The reference is what this process waits on: a second start on it is
// refused and runs nothing.
TEST_F(CopyStart, OneCopyPerReference) {
  NEEDS_ROOT();
  const ScopedEnv record("STANDIN_RECORD", record_);
  LocalAuthorization authorization(standin_.c_str());
  AuthorizationRef reference = nullptr;
  ASSERT_EQ(authorization.AuthorizationCreate(&kNoRights, nullptr, 0, &reference),
            errAuthorizationSuccess);
  ASSERT_EQ(authorization.AuthorizationCopyRights(reference, &kAdmin, nullptr, kSilently, nullptr),
            errAuthorizationSuccess);
  char* const no_arguments[] = {nullptr};
  EXPECT_EQ(authorization.AuthorizationExecuteWithPrivileges(reference, "/opt/bin/setup", 0,
                                                             no_arguments, nullptr),
            errAuthorizationSuccess);
  EXPECT_EQ(authorization.AuthorizationExecuteWithPrivileges(reference, "/opt/bin/setup", 0,
                                                             no_arguments, nullptr),
            platform::errAuthorizationToolExecuteFailure);
  EXPECT_EQ(authorization.AuthorizationFree(reference, 0), errAuthorizationSuccess);
  EXPECT_EQ(standin_calls().size(), 2u);
}

// A caller that ignores SIGPIPE hands that down through exec; sudo and the
// copy get the default back, as a program started normally has it.
TEST_F(CopyStart, SudoGetsTheDefaultSigpipe) {
  NEEDS_ROOT();
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &before), 0);
  const OSStatus status = start("/opt/bin/setup", {"-preinstall"});
  sigaction(SIGPIPE, &before, nullptr);
  EXPECT_EQ(status, errAuthorizationSuccess);
  const auto processes = standin_processes();
  ASSERT_EQ(processes.size(), 2u);
  for (const auto& process : processes) EXPECT_FALSE(process.ignores_sigpipe);
}

TEST_F(CopyStart, NothingStartsWithoutTheRightOrWithAPipe) {
  NEEDS_ROOT();
  std::FILE* pipe = nullptr;
  EXPECT_NE(start("/opt/bin/setup", {"-postinstall"}, /*granted=*/false), errAuthorizationSuccess);
  EXPECT_NE(start("/opt/bin/setup", {"-postinstall"}, /*granted=*/true, &pipe),
            errAuthorizationSuccess);
  EXPECT_EQ(pipe, nullptr);
  EXPECT_TRUE(standin_calls().empty());
}

}  // namespace
