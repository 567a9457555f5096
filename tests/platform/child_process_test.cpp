// The one process helper every child of the platform layer goes through:
// how a child that cannot become its program ends, whether a started
// program is told from one that could not be run, and that a child which
// never ends by itself is killed and reaped at its bound.
#include "platform/child_process_posix.h"

#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "file_bytes.h"

namespace {

using platform::fork_child;
using platform::wait_for_child;

bool reaped(pid_t child) { return ::waitpid(child, nullptr, WNOHANG) < 0 && errno == ECHILD; }

bool gone_or_zombie(pid_t pid) {
  const std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  return stat.empty() || name_end == std::string::npos || name_end + 2 >= stat.size() ||
         stat[name_end + 2] == 'Z' || stat[name_end + 2] == 'X';
}

TEST(ChildProcess, AChildThatCannotBecomeItsProgramEndsWithTheOneGiveUpStatus) {
  struct Case {
    const char* what;
    const char* path;
  };
  const Case cases[] = {
      {"a program that is not there", "/nonexistent/program"},
      {"a folder", "/"},
      {"a path that is not absolute and names nothing", "no-such-program-here"},
  };
  for (const Case& c : cases) {
    const char* const argv[] = {c.path, nullptr};
    const pid_t child = fork_child([&] { platform::exec_program(c.path, argv, nullptr); });
    ASSERT_GT(child, 0) << c.what;
    const int status = wait_for_child(child);
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    EXPECT_EQ(WEXITSTATUS(status), platform::kChildGaveUp) << c.what;
  }
  EXPECT_EQ(platform::kChildGaveUp, 255);
}

TEST(ChildProcess, RunQuietlyTellsAZeroExitFromEveryOtherEnding) {
  struct Case {
    const char* path;
    bool exited_zero;
  };
  const Case cases[] = {
      {"/bin/true", true}, {"/bin/false", false}, {"/nonexistent/program", false}};
  for (const Case& c : cases) {
    const char* const argv[] = {c.path, nullptr};
    EXPECT_EQ(platform::run_quietly_and_wait(c.path, argv), c.exited_zero) << c.path;
  }
}

TEST(ChildProcess, AStartedProgramIsToldFromOneThatCouldNotBeRun) {
  const char* const runs[] = {"/bin/sh", "-c", "exit 3", nullptr};
  pid_t started = -1;
  ASSERT_TRUE(platform::start_program(runs[0], runs, started));
  ASSERT_GT(started, 0);
  const int status = wait_for_child(started);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);

  const char* const missing[] = {"/nonexistent/program", nullptr};
  pid_t untouched = -7;
  EXPECT_FALSE(platform::start_program(missing[0], missing, untouched));
  EXPECT_EQ(untouched, -7);
}

// A stopped child never ends by itself: the bound alone ends the wait.
TEST(ChildProcess, AStoppedChildIsKilledAndReapedAtItsBound) {
  const pid_t child = fork_child([] {
    ::raise(SIGSTOP);
    ::_exit(0);
  });
  ASSERT_GT(child, 0);
  platform::wait_for_child_at_most(child, 1);
  EXPECT_TRUE(reaped(child));
}

TEST(ChildProcess, AChildThatEndsInTimeIsReapedWithoutBeingKilled) {
  const pid_t child = fork_child([] { ::_exit(0); });
  ASSERT_GT(child, 0);
  platform::wait_for_child_at_most(child, 30);
  EXPECT_TRUE(reaped(child));
}

// A child that leads a process group of its own takes the group with it.
TEST(ChildProcess, KillingAChildThatLeadsAGroupEndsTheWholeGroup) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const pid_t child = fork_child([&] {
    if (::setsid() < 0) return;
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      ::pause();
      ::_exit(0);
    }
    (void)!::write(ends[1], &grandchild, sizeof grandchild);
    ::pause();
  });
  ASSERT_GT(child, 0);
  ::close(ends[1]);
  pid_t grandchild = -1;
  ASSERT_EQ(::read(ends[0], &grandchild, sizeof grandchild), ssize_t(sizeof grandchild));
  ::close(ends[0]);
  platform::kill_and_reap(child);
  EXPECT_TRUE(reaped(child));
  // The grandchild is not ours to reap: killed, it is gone or a zombie
  // waiting for whoever adopted it.
  bool ended = false;
  for (int tries = 0; tries < 500 && !ended; ++tries) {
    ended = gone_or_zombie(grandchild);
    if (!ended) ::usleep(10'000);
  }
  EXPECT_TRUE(ended) << "the grandchild still runs";
  if (!ended) (void)::kill(grandchild, SIGKILL);
}

}  // namespace

namespace {

void count_progress(void* context) { ++*static_cast<int*>(context); }

// The wait that reports: a child that outlasts the progress mark is reported
// once while it still runs and then killed at the bound; one that ends
// before the mark is not reported and its status is kept.
TEST(ChildProcess, AReportingWaitMarksALongChildOnceAndKeepsAShortOnesStatus) {
  int marks = 0;
  const pid_t sleeper = fork_child([] {
    const timespec long_pause{30, 0};
    ::nanosleep(&long_pause, nullptr);
    ::_exit(0);
  });
  ASSERT_GT(sleeper, 0);
  const platform::BoundedWait slow =
      platform::wait_for_child_reporting(sleeper, 2, 1, count_progress, &marks);
  EXPECT_TRUE(slow.killed);
  EXPECT_EQ(marks, 1);
  EXPECT_TRUE(reaped(sleeper));

  marks = 0;
  const pid_t quick = fork_child([] { ::_exit(3); });
  ASSERT_GT(quick, 0);
  const platform::BoundedWait fast =
      platform::wait_for_child_reporting(quick, 20, 10, count_progress, &marks);
  EXPECT_FALSE(fast.killed);
  EXPECT_EQ(marks, 0);
  ASSERT_TRUE(WIFEXITED(fast.status));
  EXPECT_EQ(WEXITSTATUS(fast.status), 3);
  EXPECT_TRUE(reaped(quick));
}

}  // namespace
