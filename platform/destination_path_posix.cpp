// The destination lookup of destination_path.h. Generic POSIX code, with
// O_PATH where the system has it, so that a level needs only search right.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/destination_path.h"
#include "platform/folder_walk_posix.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

#ifdef O_PATH
constexpr int kLevelFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
// Without O_PATH each level is opened for reading, so the lookup also needs read permission on
// every folder it passes.
constexpr int kLevelFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

// Where the lookup stands: the open folder, its status, and its path.
struct Position {
  UniqueFd folder;
  struct stat status {};
  PathBuf path;  // empty for "/"
};

// Also the restart point for an absolute link target. Only the position is reset: the caller's
// judge keeps what it has seen, so folders passed before the link still count.
int start_at_root(Position& at) {
  at.folder.reset(::open("/", kLevelFlags & ~O_NOFOLLOW));
  if (!at.folder.valid() || ::fstat(at.folder.get(), &at.status) != 0) return errno;
  at.path.clear();
  return 0;
}

// "/a/b" becomes "/a", and "/a" becomes empty, which stands for "/". The copy in `parent` is
// needed because the shortened view points into the very buffer being rewritten.
void drop_last_name(PathBuf& path) {
  const std::size_t slash = path.view().rfind('/');
  PathBuf parent;
  (void)parent.assign(path.view().substr(0, slash == std::string_view::npos ? 0 : slash));
  (void)path.assign(parent.view());
}

// What is still to be looked up, consumed name by name from the front; a
// link's target takes the place of the link's name.
class Remaining {
 public:
  // A relative spelling is put behind the working folder, so that folder's own levels are walked
  // from "/" and judged too: "x" in /home/u is looked up as "/home/u/x".
  int start(std::string_view spelled) {
    if (!spelled.empty() && spelled.front() == '/') return rest_.assign(spelled) ? 0 : ENAMETOOLONG;
    char cwd[kPathBufferSize];
    if (::getcwd(cwd, sizeof cwd) == nullptr) return errno == ERANGE ? ENAMETOOLONG : errno;
    return rest_.assign(cwd) && rest_.append("/") && rest_.append(spelled) ? 0 : ENAMETOOLONG;
  }

  // Empty names are skipped, so "/a//b/" yields "a", "b" and then false. `name` points into
  // `rest_` and is good only until replace_by rewrites it.
  bool next(std::string_view& name) {
    while (at_ < rest_.size()) {
      const std::string_view rest = rest_.view().substr(at_);
      const std::size_t slash = rest.find('/');
      name = rest.substr(0, slash);
      at_ += slash == std::string_view::npos ? rest.size() : slash + 1;
      if (!name.empty()) return true;
    }
    return false;
  }

  // `at_` already stands behind the link's name. With "/a/l/c" and `l` just consumed, target "t"
  // leaves "t/c". The tail is joined in a second buffer because it is a view of `rest_` itself.
  int replace_by(std::string_view target) {
    PathBuf joined;
    if (!joined.assign(target) || !joined.append("/") || !joined.append(rest_.view().substr(at_))) {
      return ENAMETOOLONG;
    }
    at_ = 0;
    return rest_.assign(joined.view()) ? 0 : ENAMETOOLONG;
  }

 private:
  PathBuf rest_;
  std::size_t at_ = 0;
};

// A relative target goes on from `at`, the folder that holds the link. `links` counts over the
// whole lookup, so a loop of links ends with ELOOP at the 41st.
int follow_link(Position& at, const char* name, Remaining& remaining, int& links) {
  if (++links > kMaxLinksFollowed) return ELOOP;
  char target[kPathBufferSize];
  const ssize_t length = ::readlinkat(at.folder.get(), name, target, sizeof target);
  if (length < 0) return errno;
  // readlinkat cuts a long target off without an error, so a completely filled buffer is taken as
  // a cut one.
  if (static_cast<std::size_t>(length) >= sizeof target) return ENAMETOOLONG;
  const std::string_view spelled(target, static_cast<std::size_t>(length));
  if (spelled.empty()) return ENOENT;
  if (const int error = remaining.replace_by(spelled); error != 0) return error;
  return spelled.front() == '/' ? start_at_root(at) : 0;
}

int step_up(Position& at, TreeJudge& judge) {
  if (at.path.size() == 0) {
    judge.pass(at.status, at.status);  // "/.." is "/"
    return 0;
  }
  UniqueFd parent(::openat(at.folder.get(), "..", kLevelFlags));
  struct stat status {};
  if (!parent.valid() || ::fstat(parent.get(), &status) != 0) return errno;
  // Judged before `at` is overwritten, while both the folder being left and its parent are at
  // hand.
  judge.pass(at.status, status);
  at.folder = std::move(parent);
  at.status = status;
  drop_last_name(at.path);
  return 0;
}

int step_into(Position& at, std::string_view spelled_name, Remaining& remaining, int& links,
              TreeJudge& judge) {
  if (spelled_name.size() > NAME_MAX) return ENAMETOOLONG;
  PathBuf name;
  if (!name.assign(spelled_name)) return ENAMETOOLONG;
  UniqueFd next(::openat(at.folder.get(), name.c_str(), kLevelFlags));
  if (!next.valid()) {
    // Kept because fstatat may overwrite errno. O_NOFOLLOW on a link fails with ELOOP or, together
    // with O_DIRECTORY, ENOTDIR. A plain file gives ENOTDIR as well, so only the entry's type
    // tells them apart.
    const int error = errno;
    struct stat entry {};
    if ((error != ELOOP && error != ENOTDIR) ||
        ::fstatat(at.folder.get(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(entry.st_mode)) {
      return error;
    }
    // The link itself is judged as an entry of its folder, before its target decides where the
    // lookup goes.
    judge.pass(at.status, entry);
    return follow_link(at, name.c_str(), remaining, links);
  }
  struct stat status {};
  if (::fstat(next.get(), &status) != 0) return errno;
  judge.pass(at.status, status);
  if (!at.path.append("/") || !at.path.append(name.view())) return ENAMETOOLONG;
  at.folder = std::move(next);
  at.status = status;
  return 0;
}

// Judges the resolved path alone, as a walk of it from "/" sees it.
bool resolved_path_open(std::string_view path) {
  TreeJudge judge(true);
  struct stat previous {};
  bool first = true;
  const UniqueFd folder =
      open_folder_without_links(path.empty() ? "/" : path, [&](const struct stat& level) {
        // The first level reported has no predecessor and is only remembered; each later one is
        // judged against the level before it.
        if (!first) judge.pass(previous, level);
        first = false;
        previous = level;
      });
  // A path that cannot be walked counts as open, so `through_others` stays false for it.
  if (!folder.valid()) return true;
  judge.arrive(folder.get(), previous);
  TreeOwner ignored{};
  return judge.open_to_others(ignored);
}

}  // namespace

int resolve_destination(std::string_view spelled, ResolvedDestination& resolved) {
  // An empty destination is given, with an empty prefix: the paths below it
  // are the absolute paths themselves.
  Remaining remaining;
  if (const int error = remaining.start(spelled.empty() ? std::string_view("/") : spelled);
      error != 0) {
    return error;
  }
  Position at;
  if (const int error = start_at_root(at); error != 0) return error;
  TreeJudge judge(::geteuid() == 0);
  int links = 0;
  for (std::string_view name; remaining.next(name);) {
    // "." stays where the lookup stands, whose folder the next step or the
    // arrival judges.
    if (name == ".") continue;
    const int error =
        name == ".." ? step_up(at, judge) : step_into(at, name, remaining, links, judge);
    if (error != 0) return error;
  }
  judge.arrive(at.folder.get(), at.status);

  TreeOwner owner{};
  const bool open = judge.open_to_others(owner);
  if (!resolved.prefix.assign(at.path.view())) return ENAMETOOLONG;
  // "/srv/.." through root's folders ends at "/" and is not given; if one of those folders is open
  // to others, it is given with an empty prefix.
  resolved.given = spelled.empty() || at.path.size() != 0 || open;
  resolved.open_to_others = open;
  resolved.owner = open ? owner : TreeOwner{};
  resolved.through_others = open && !resolved_path_open(at.path.view());
  return 0;
}

}  // namespace platform
