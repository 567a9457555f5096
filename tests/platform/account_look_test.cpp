// Children that look with an account's rights: that they really hold the
// account's ids and no way back to root's, that whatever the child does
// the caller has it reaped within the bound, and that a path is seen as the
// account sees it, not as root does.
#include "platform/account_look.h"

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "private_scratch.h"

namespace {

using platform::AccountRights;
using platform::ChildAnswer;
using platform::Found;

constexpr uid_t kAnn = 501;
constexpr gid_t kStaff = 20;

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

#define ROOT_REQUIRED()                                            \
  do {                                                             \
    if (::geteuid() != 0) {                                        \
      if (in_ci()) FAIL() << "taking an account's ids needs root"; \
      GTEST_SKIP() << "taking an account's ids needs root";        \
    }                                                              \
  } while (0)

long long now_ms() {
  timespec time{};
  ::clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<long long>(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000;
}

bool no_child_left() { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

// What the child reports of itself.
struct Held {
  uid_t uid[3];
  gid_t gid[3];
  int groups;
  gid_t group[8];
  int back_to_root;  // setuid(0)'s result
  int dumpable;
};

void report_ids(int answer, const void*) {
  Held held{};
  (void)::getresuid(&held.uid[0], &held.uid[1], &held.uid[2]);
  (void)::getresgid(&held.gid[0], &held.gid[1], &held.gid[2]);
  held.groups = ::getgroups(8, held.group);
  held.back_to_root = ::setuid(0);
  held.dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
  (void)!::write(answer, &held, sizeof held);
}

TEST(AccountLook, TheChildHoldsExactlyTheAccountsIdsAndCannotGetRootsBack) {
  ROOT_REQUIRED();
  struct Case {
    const char* what;
    std::vector<gid_t> groups;
  };
  const Case cases[] = {{"no supplementary group", {}}, {"two groups", {kStaff, 12}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AccountRights rights{kAnn, kStaff, c.groups};
    std::string answer;
    ASSERT_EQ(platform::answer_as_account(rights, 5000, report_ids, nullptr, sizeof(Held), answer),
              ChildAnswer::complete);
    ASSERT_EQ(answer.size(), sizeof(Held));
    Held held;
    std::memcpy(&held, answer.data(), sizeof held);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(held.uid[i], kAnn) << i;
      EXPECT_EQ(held.gid[i], kStaff) << i;
    }
    ASSERT_EQ(held.groups, int(c.groups.size()));
    std::vector<gid_t> got(held.group, held.group + held.groups), wanted = c.groups;
    std::sort(got.begin(), got.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(got, wanted);
    EXPECT_EQ(held.back_to_root, -1);
    EXPECT_EQ(held.dumpable, 0);
    EXPECT_TRUE(no_child_left());
  }
}

void stop_itself(int, const void*) { ::raise(SIGSTOP); }
void sleep_long(int, const void*) { ::sleep(60); }
void answer_then_stop(int answer, const void*) {
  (void)!::write(answer, "part", 4);
  ::raise(SIGSTOP);
}
void answer_then_fail(int answer, const void*) {
  (void)!::write(answer, "part", 4);
  ::_exit(3);
}
void answer_too_much(int answer, const void*) {
  const std::string big(100'000, 'x');
  (void)!::write(answer, big.data(), big.size());
}

// A child that stops, sleeps or dies is no answer, but whatever it sent
// before is kept, it is reaped, and the caller waits no longer than its
// bound (the child's own sleep would be 60 s).
TEST(AccountLook, AChildThatStopsSleepsOrFailsIsCutShortAndReapedWithinTheBound) {
  ROOT_REQUIRED();
  struct Case {
    const char* what;
    platform::ChildWork work;
    ChildAnswer end;
    std::string answer;
  };
  const Case cases[] = {
      {"stops", stop_itself, ChildAnswer::cut_short, ""},
      {"sleeps", sleep_long, ChildAnswer::cut_short, ""},
      {"answers in part, then stops", answer_then_stop, ChildAnswer::cut_short, "part"},
      {"answers in part, then fails", answer_then_fail, ChildAnswer::cut_short, "part"},
  };
  constexpr int kBoundMs = 300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const long long start = now_ms();
    std::string answer = "stale";
    EXPECT_EQ(
        platform::answer_as_account({kAnn, kStaff, {}}, kBoundMs, c.work, nullptr, 64, answer),
        c.end);
    EXPECT_LT(now_ms() - start, kBoundMs + 2000);
    EXPECT_EQ(answer, c.answer);
    EXPECT_TRUE(no_child_left());
  }
  std::string answer;
  EXPECT_EQ(
      platform::answer_as_account({kAnn, kStaff, {}}, 5000, answer_too_much, nullptr, 10, answer),
      ChildAnswer::complete);
  EXPECT_EQ(answer, std::string(10, 'x'));
}

void report_uid(int answer, const void*) {
  const uid_t uid = ::getuid();
  (void)!::write(answer, &uid, sizeof uid);
}

// Many accounts' children side by side, more than run at once: one that
// stops holds up none of the others, and each answers with its own ids.
TEST(AccountLook, ManyAccountsChildrenAnswerSideBySideAndOneThatStopsHoldsUpNoOther) {
  ROOT_REQUIRED();
  constexpr int kTasks = 150;  // more than one wave
  constexpr int kStopping = 7;
  std::vector<platform::AccountTask> tasks(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    tasks[std::size_t(i)].rights = {uid_t(2000 + i), kStaff, {}};
    tasks[std::size_t(i)].work = i == kStopping ? stop_itself : report_uid;
    tasks[std::size_t(i)].max_bytes = sizeof(uid_t);
  }
  constexpr int kBoundMs = 1000;
  const long long start = now_ms();
  platform::answer_as_accounts(tasks, kBoundMs);
  // One wave waits for the stopped child, the other does not.
  EXPECT_LT(now_ms() - start, 2 * kBoundMs + 2000);
  for (int i = 0; i < kTasks; ++i) {
    SCOPED_TRACE(i);
    const platform::AccountTask& task = tasks[std::size_t(i)];
    if (i == kStopping) {
      EXPECT_EQ(task.end, ChildAnswer::cut_short);
      EXPECT_EQ(task.answer, "");
      continue;
    }
    ASSERT_EQ(task.end, ChildAnswer::complete);
    ASSERT_EQ(task.answer.size(), sizeof(uid_t));
    uid_t uid;
    std::memcpy(&uid, task.answer.data(), sizeof uid);
    EXPECT_EQ(uid, uid_t(2000 + i));
  }
  EXPECT_TRUE(no_child_left());
}

// An account that does not exist cannot be become either: the ids of no
// one are still taken, and an unknown account gets no groups.
TEST(AccountLook, RightsComeFromTheUserDatabaseOrFallBackToNoGroups) {
  const AccountRights root = platform::rights_of(0, 12345);
  EXPECT_EQ(root.gid, gid_t(0));
  EXPECT_FALSE(root.groups.empty());
  const AccountRights unknown = platform::rights_of(4'000'000'000u, 12345);
  EXPECT_EQ(unknown.uid, 4'000'000'000u);
  EXPECT_EQ(unknown.gid, gid_t(12345));
  EXPECT_TRUE(unknown.groups.empty());
}

// Root sees into its own 0700 folder; the account, looking for the same
// paths in one child, does not, and learns nothing of what is there.
TEST(AccountLook, PathsAreSeenAsTheAccountSeesThem) {
  ROOT_REQUIRED();
  const std::string& base = test_support::private_scratch();
  if (base.empty()) {
    if (in_ci()) FAIL() << "no private scratch";
    GTEST_SKIP() << "no private scratch";
  }
  const std::string scratch = base + "/account-look";
  ASSERT_EQ(::mkdir(scratch.c_str(), 0755), 0);
  const std::string secret = scratch + "/secret";
  ASSERT_EQ(::mkdir(secret.c_str(), 0700), 0);
  test_support::write_file(secret + "/key", "not a library");
  test_support::write_file(scratch + "/closed.so",
                           "\x7f"
                           "ELF");
  ASSERT_EQ(::chmod((scratch + "/closed.so").c_str(), 0600), 0);
  test_support::write_file(scratch + "/open.so", "plain");
  ASSERT_EQ(::symlink((secret + "/key").c_str(), (scratch + "/to-key").c_str()), 0);

  struct Case {
    std::string path;
    Found as_root, as_account;
    bool inside_secret;  // then not even its mode is told
  };
  const std::vector<Case> cases = {
      {secret + "/key", Found::regular, Found::unreadable, true},
      {secret + "/nothing", Found::missing, Found::unreadable, true},
      {scratch + "/to-key", Found::regular, Found::unreadable, false},
      {scratch + "/closed.so", Found::regular, Found::unreadable, false},
      {scratch + "/open.so", Found::regular, Found::regular, false},
      {scratch + "/gone.so", Found::missing, Found::missing, false},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) paths.push_back(c.path);
  std::vector<platform::LibraryLook> looks;
  platform::look_at_libraries_as({kAnn, kStaff, {}}, paths, 5000, looks);
  ASSERT_EQ(looks.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].path);
    EXPECT_EQ(platform::look_at_library(cases[i].path.c_str()).seen.found, cases[i].as_root);
    EXPECT_EQ(looks[i].seen.found, cases[i].as_account);
    if (cases[i].inside_secret) {
      EXPECT_EQ(looks[i].seen.mode, mode_t(0));
      EXPECT_EQ(looks[i].seen.size, off_t(0));
    }
  }
  EXPECT_EQ(looks[4].verdict, platform::ElfVerdict::not_elf);
  EXPECT_TRUE(no_child_left());
}

}  // namespace
