// Children that look with an account's rights, on a Linux system (O_PATH,
// close_range, prctl). The child is a fork of the caller, not a program of
// its own: it needs nothing but the paths it was given, and running no
// program means nothing of the account's environment reaches it.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/account_look.h"
#include "platform/child_process_posix.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

// The child's answer opens with kReady once it holds the account's ids;
// that it did all of its work its exit status 0 tells.
constexpr char kReady = 'R';
// Where the child keeps its end of the pipe once every other descriptor is
// closed.
constexpr int kAnswerFd = STDERR_FILENO + 1;
// The most groups one account is looked up with; more is a broken database.
constexpr int kMostGroups = 1024;
// Children run side by side, this many at a time: a hundred accounts then
// cost one wait, and a pipe each stays well within the usual limit of 1024
// descriptors.
constexpr std::size_t kChildrenAtOnce = 128;

long long now_ms() {
  timespec time{};
  ::clock_gettime(CLOCK_MONOTONIC, &time);
  return static_cast<long long>(time.tv_sec) * 1000 + time.tv_nsec / 1'000'000;
}

bool write_all(int fd, const void* bytes, std::size_t size) {
  const char* at = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t wrote = ::write(fd, at, size);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    at += wrote;
    size -= std::size_t(wrote);
  }
  return true;
}

bool holds_exactly(const AccountRights& rights) {
  uid_t real, effective, saved;
  gid_t real_group, effective_group, saved_group;
  if (::getresuid(&real, &effective, &saved) != 0 ||
      ::getresgid(&real_group, &effective_group, &saved_group) != 0) {
    return false;
  }
  if (real != rights.uid || effective != rights.uid || saved != rights.uid ||
      real_group != rights.gid || effective_group != rights.gid || saved_group != rights.gid) {
    return false;
  }
  gid_t held[kMostGroups];
  const int count = ::getgroups(kMostGroups, held);
  if (count < 0 || std::size_t(count) != rights.groups.size()) return false;
  for (int i = 0; i < count; ++i) {
    if (std::find(rights.groups.begin(), rights.groups.end(), held[i]) == rights.groups.end()) {
      return false;
    }
  }
  // Irrevocably: root's ids cannot be had back.
  return rights.uid == 0 || (::setuid(0) != 0 && ::setgid(0) != 0);
}

bool take_rights(const AccountRights& rights) {
  if (::setgroups(rights.groups.size(), rights.groups.data()) != 0 || ::setgid(rights.gid) != 0 ||
      ::setuid(rights.uid) != 0) {
    return false;
  }
  // The child holds a copy of what the caller has read so far; the account
  // it now runs as must not read it through ptrace or /proc.
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return false;
  return holds_exactly(rights);
}

[[noreturn]] void serve(int answer, const AccountRights& rights, ChildWork work,
                        const void* context) {
  (void)::setpgid(0, 0);
  ::signal(SIGPIPE, SIG_DFL);
  // The pipe first, to its fixed place: should the caller have been started
  // without standard streams, it may have got one of their numbers.
  if (answer != kAnswerFd && ::dup2(answer, kAnswerFd) != kAnswerFd) give_up();
  if (!standard_streams_to_dev_null()) give_up();
  (void)::close_range(kAnswerFd + 1, UINT_MAX, 0);
  if (!take_rights(rights) || !write_all(kAnswerFd, &kReady, 1)) give_up();
  work(kAnswerFd, context);
  ::_exit(0);
}

// Whether the child, which has closed its end of the pipe and so is ending,
// ends with status 0 by the deadline. It is reaped either way, killed if
// need be. Its pidfd tells the moment it has ended, without a poll loop.
bool ended_well(pid_t child, long long deadline) {
  const UniqueFd ending(static_cast<int>(::syscall(SYS_pidfd_open, child, 0)));
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ended < 0 && errno != EINTR) return false;
    const long long left = deadline - now_ms();
    if (left <= 0) {
      kill_and_reap(child);
      return false;
    }
    if (ending.valid()) {
      pollfd ended_event{ending.get(), POLLIN, 0};
      (void)::poll(&ended_event, 1, int(std::min<long long>(left, INT_MAX)));
    } else {
      const timespec pause{0, 200'000};
      ::nanosleep(&pause, nullptr);
    }
  }
}

// One look as it crosses the pipe: both ends are this same program, so the
// record's layout is the same on both sides.
struct LookRecord {
  std::uint32_t index;
  LibraryLook look;
};
static_assert(std::is_trivially_copyable_v<LookRecord>);

// A record holds only the values a look can give.
bool plausible(const LibraryLook& look) {
  return look.seen.found >= Found::missing && look.seen.found <= Found::too_large &&
         look.verdict >= ElfVerdict::shared_object && look.verdict <= ElfVerdict::not_shared_object;
}

struct LookWork {
  const std::vector<std::string>* paths;
};

void look_at_each(int answer_fd, const void* context) {
  const std::vector<std::string>& paths = *static_cast<const LookWork*>(context)->paths;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const LookRecord record{std::uint32_t(i), look_at_library(paths[i].c_str())};
    if (!write_all(answer_fd, &record, sizeof record)) give_up();
  }
}

}  // namespace

AccountRights rights_of(uid_t uid, gid_t fallback_gid) {
  AccountRights rights;
  rights.uid = uid;
  rights.gid = fallback_gid;
  const passwd* account = ::getpwuid(uid);
  if (account == nullptr || account->pw_name == nullptr) return rights;
  rights.gid = account->pw_gid;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  while (::getgrouplist(account->pw_name, rights.gid, groups.data(), &count) < 0) {
    if (count <= int(groups.size()) || count > kMostGroups) return rights;
    groups.resize(std::size_t(count));
  }
  groups.resize(std::size_t(count));
  rights.groups = std::move(groups);
  return rights;
}

namespace {

// One child of a wave, from its start to its reaping.
struct Running {
  pid_t pid = -1;
  UniqueFd from;
  std::string received;
  bool closed = false;  // no more to read: the child closed the pipe, or reading failed
  bool failed = false;  // reading failed: the child is no answer
};

void start(AccountTask& task, Running& running) {
  if (task.rights.groups.size() > std::size_t(kMostGroups)) return;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return;
  running.from.reset(ends[0]);
  UniqueFd to_parent(ends[1]);
  running.pid = fork_child([&] { serve(to_parent.get(), task.rights, task.work, task.context); });
  // Set here too, so the group exists to be killed even before the child
  // got to set it.
  if (running.pid > 0) (void)::setpgid(running.pid, running.pid);
}

// Reads from every child until each has closed its pipe or the deadline
// has passed.
void collect(std::vector<AccountTask*>& tasks, std::vector<Running>& children, long long deadline) {
  char chunk[4096];
  std::vector<pollfd> open;
  std::vector<std::size_t> which;
  for (;;) {
    open.clear();
    which.clear();
    for (std::size_t i = 0; i < children.size(); ++i) {
      if (children[i].pid > 0 && !children[i].closed) {
        open.push_back({children[i].from.get(), POLLIN, 0});
        which.push_back(i);
      }
    }
    const long long left = deadline - now_ms();
    if (open.empty() || left <= 0) return;
    const int polled = ::poll(open.data(), open.size(), int(std::min<long long>(left, INT_MAX)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return;
    for (std::size_t k = 0; k < open.size(); ++k) {
      if (open[k].revents == 0) continue;
      Running& child = children[which[k]];
      const ssize_t got = ::read(child.from.get(), chunk, sizeof chunk);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        child.closed = true;
        child.failed = got < 0;
        continue;
      }
      const std::size_t most = tasks[which[k]]->max_bytes + 1;  // and kReady
      const std::size_t room = most - std::min(most, child.received.size());
      child.received.append(chunk, std::min(std::size_t(got), room));
    }
  }
}

void finish(AccountTask& task, Running& child, long long deadline) {
  task.answer.clear();
  task.end = ChildAnswer::cut_short;
  if (child.pid <= 0) return;
  bool whole = false;
  if (child.closed && !child.failed) {
    whole = ended_well(child.pid, deadline);
  } else {
    kill_and_reap(child.pid);
  }
  if (child.received.empty() || child.received.front() != kReady) return;
  task.answer.assign(child.received, 1);
  if (whole) task.end = ChildAnswer::complete;
}

}  // namespace

void answer_as_accounts(std::vector<AccountTask>& tasks, int deadline_ms) {
  for (std::size_t first = 0; first < tasks.size(); first += kChildrenAtOnce) {
    const std::size_t end = std::min(tasks.size(), first + kChildrenAtOnce);
    std::vector<AccountTask*> wave;
    for (std::size_t i = first; i < end; ++i) wave.push_back(&tasks[i]);
    const long long deadline = now_ms() + deadline_ms;
    std::vector<Running> children(wave.size());
    for (std::size_t i = 0; i < wave.size(); ++i) start(*wave[i], children[i]);
    collect(wave, children, deadline);
    for (std::size_t i = 0; i < wave.size(); ++i) finish(*wave[i], children[i], deadline);
  }
}

ChildAnswer answer_as_account(const AccountRights& rights, int deadline_ms, ChildWork work,
                              const void* context, std::size_t max_bytes, std::string& answer) {
  std::vector<AccountTask> tasks(1);
  tasks[0].rights = rights;
  tasks[0].work = work;
  tasks[0].context = context;
  tasks[0].max_bytes = max_bytes;
  answer_as_accounts(tasks, deadline_ms);
  answer = std::move(tasks[0].answer);
  return tasks[0].end;
}

void look_at_libraries_as(std::vector<AccountPaths>& batches, int deadline_ms) {
  std::vector<LookWork> works(batches.size());
  std::vector<AccountTask> tasks(batches.size());
  for (std::size_t i = 0; i < batches.size(); ++i) {
    works[i].paths = &batches[i].paths;
    tasks[i].rights = batches[i].rights;
    tasks[i].work = look_at_each;
    tasks[i].context = &works[i];
    tasks[i].max_bytes = batches[i].paths.size() * sizeof(LookRecord);
  }
  answer_as_accounts(tasks, deadline_ms);
  for (std::size_t i = 0; i < batches.size(); ++i) {
    std::vector<LibraryLook>& looks = batches[i].looks;
    looks.assign(batches[i].paths.size(), LibraryLook{});
    for (LibraryLook& look : looks) look.seen.found = Found::unreadable;
    // A cut answer still holds the looks that came before the cut.
    const std::string& answer = tasks[i].answer;
    for (std::size_t at = 0; at + sizeof(LookRecord) <= answer.size(); at += sizeof(LookRecord)) {
      LookRecord record;
      std::memcpy(&record, answer.data() + at, sizeof record);
      if (record.index < looks.size() && plausible(record.look)) looks[record.index] = record.look;
    }
  }
}

void look_at_libraries_as(const AccountRights& rights, const std::vector<std::string>& paths,
                          int deadline_ms, std::vector<LibraryLook>& looks) {
  std::vector<AccountPaths> batches(1);
  batches[0].rights = rights;
  batches[0].paths = paths;
  look_at_libraries_as(batches, deadline_ms);
  looks = std::move(batches[0].looks);
}

}  // namespace platform
