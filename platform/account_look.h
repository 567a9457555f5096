// Looking at paths with an account's rights, not root's. A path that an
// account wrote into its own file is that account's to name, not root's to
// open: root looking at it would tell whoever reads root's report what lies
// in folders closed to that account, and would make root meet whatever the
// account planted on the way. So a root process hands every such path of
// one account to one child that has irrevocably taken the account's ids;
// the child looks, sends the facts back over a pipe and ends. A child that
// does not answer in time (stopped, or stuck in a file system that never
// answers) is killed with its process group, and its paths count as
// unreadable.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/inspected_files.h"

namespace platform {

// The ids a child takes to act with an account's rights and no more.
struct AccountRights {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups; empty: none
};

// The account's rights as the user database gives them: its primary group
// and the groups that list it. An account the user database does not know
// gets `fallback_gid` and no supplementary group.
[[nodiscard]] AccountRights rights_of(uid_t uid, gid_t fallback_gid);

// How long one account's child may take for all of its paths before it is
// killed: a look is a few system calls per path, so only a child that
// waits on something never answers within it.
inline constexpr int kAccountLookDeadlineMs = 5000;

enum class ChildAnswer {
  complete,   // the child took and checked the ids, did all of its work and ended
  cut_short,  // no child, ids not taken, killed at the deadline: `answer` is partial
};

// What a child does once it holds the account's rights: it writes its
// answer to `answer_fd` and returns. It makes system calls only.
using ChildWork = void (*)(int answer_fd, const void* context);

// Runs `work` in a child that has taken `rights` (supplementary groups,
// group id, then user id: real, effective and saved, verified, and root's
// back no more), in a process group of its own and with no descriptor of
// this process but its answer pipe. At most `max_bytes` of the answer are
// kept in `answer`. Whatever happens, the child has ended and been reaped
// when this returns, at most `deadline_ms` after it started.
[[nodiscard]] ChildAnswer answer_as_account(const AccountRights& rights, int deadline_ms,
                                            ChildWork work, const void* context,
                                            std::size_t max_bytes, std::string& answer);

// Many accounts' children at once, each task's `answer` and `end` filled
// in as answer_as_account does. The children run side by side, a bounded
// number at a time, each wave within `deadline_ms`.
struct AccountTask {
  AccountRights rights;
  ChildWork work = nullptr;
  const void* context = nullptr;
  std::size_t max_bytes = 0;
  std::string answer;
  ChildAnswer end = ChildAnswer::cut_short;
};
void answer_as_accounts(std::vector<AccountTask>& tasks, int deadline_ms);

// look_at_library for each of `paths`, all in one child with the account's
// rights: `looks[i]` is what the account sees at `paths[i]`. A path the
// child did not answer for is Found::unreadable.
void look_at_libraries_as(const AccountRights& rights, const std::vector<std::string>& paths,
                          int deadline_ms, std::vector<LibraryLook>& looks);

// The same for many accounts, their children side by side: `looks` of each
// batch is filled in for its `paths`.
struct AccountPaths {
  AccountRights rights;
  std::vector<std::string> paths;
  std::vector<LibraryLook> looks;
};
void look_at_libraries_as(std::vector<AccountPaths>& batches, int deadline_ms);

}  // namespace platform
