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
  if (!standard_streams_to_dev_null()) give_up();
  if (answer != kAnswerFd && ::dup2(answer, kAnswerFd) != kAnswerFd) give_up();
  (void)::close_range(kAnswerFd + 1, UINT_MAX, 0);
  if (!take_rights(rights) || !write_all(kAnswerFd, &kReady, 1)) give_up();
  work(kAnswerFd, context);
  ::_exit(0);
}

// Reads what the child sends until it closes the pipe (true) or the
// deadline passes (false).
bool collect(int from, long long deadline, std::size_t max_bytes, std::string& answer) {
  char chunk[4096];
  for (;;) {
    const long long left = deadline - now_ms();
    if (left <= 0) return false;
    pollfd ready{from, POLLIN, 0};
    const int polled = ::poll(&ready, 1, int(std::min<long long>(left, INT_MAX)));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    const ssize_t got = ::read(from, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    const std::size_t room = max_bytes - std::min(max_bytes, answer.size());
    answer.append(chunk, std::min(std::size_t(got), room));
  }
}

// Whether the child, which has closed its end of the pipe, ends with
// status 0 by the deadline. It is reaped either way, killed if need be.
bool ended_well(pid_t child, long long deadline) {
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (ended < 0 && errno != EINTR) return false;
    if (now_ms() >= deadline) {
      kill_and_reap(child);
      return false;
    }
    const timespec pause{0, 1'000'000};
    ::nanosleep(&pause, nullptr);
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

ChildAnswer answer_as_account(const AccountRights& rights, int deadline_ms, ChildWork work,
                              const void* context, std::size_t max_bytes, std::string& answer) {
  answer.clear();
  if (rights.groups.size() > std::size_t(kMostGroups)) return ChildAnswer::cut_short;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return ChildAnswer::cut_short;
  UniqueFd from_child(ends[0]);
  UniqueFd to_parent(ends[1]);
  const long long deadline = now_ms() + deadline_ms;
  const pid_t child = fork_child([&] { serve(to_parent.get(), rights, work, context); });
  if (child < 0) return ChildAnswer::cut_short;
  // Set here too, so the group exists to be killed even before the child
  // got to set it.
  (void)::setpgid(child, child);
  to_parent.reset();
  std::string received;
  bool whole;
  if (collect(from_child.get(), deadline, max_bytes + 1, received)) {
    whole = ended_well(child, deadline);
  } else {
    kill_and_reap(child);
    whole = false;
  }
  if (received.empty() || received.front() != kReady) return ChildAnswer::cut_short;
  answer.assign(received, 1);
  return whole ? ChildAnswer::complete : ChildAnswer::cut_short;
}

void look_at_libraries_as(const AccountRights& rights, const std::vector<std::string>& paths,
                          int deadline_ms, std::vector<LibraryLook>& looks) {
  looks.assign(paths.size(), LibraryLook{});
  for (LibraryLook& look : looks) look.seen.found = Found::unreadable;
  const LookWork work{&paths};
  std::string answer;
  (void)answer_as_account(rights, deadline_ms, look_at_each, &work,
                          paths.size() * sizeof(LookRecord), answer);
  // A cut answer still holds the looks that came before the cut.
  for (std::size_t at = 0; at + sizeof(LookRecord) <= answer.size(); at += sizeof(LookRecord)) {
    LookRecord record;
    std::memcpy(&record, answer.data() + at, sizeof record);
    if (record.index < looks.size() && plausible(record.look)) looks[record.index] = record.look;
  }
}

}  // namespace platform
