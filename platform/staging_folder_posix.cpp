/*
 * Creates randomly named folders under a parent descriptor, copies single files into them, checks
 * what they hold and deletes them again. Both public removal functions share one depth-limited
 * recursive delete. Creating and copying return 0 or an errno value, while removal reports nothing
 * and leaves behind what it cannot delete. Leftovers are found by the prefix that creation puts on
 * its names, so both must use the same constant.
 */
#include "platform/staging_folder_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "platform/unique_fd.h"

namespace platform {

namespace {

// A staging folder holds the two staged folders and their files: nothing
// deeper is ever made, so nothing deeper is ever walked.
constexpr int kStagingDepth = 2;

constexpr char kHexDigits[] = "0123456789abcdef";

// A folder's entries, the descriptor given to the stream.
class FolderEntries {
 public:
  explicit FolderEntries(int folder) {
    // Opening "." gives the stream a read position of its own; a dup would share the caller's, and
    // a second listing would start where the first ended.
    const int own = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own >= 0) {
      stream_ = ::fdopendir(own);
      // fdopendir takes over the descriptor only when it succeeds.
      if (stream_ == nullptr) (void)::close(own);
    }
  }
  ~FolderEntries() {
    if (stream_ != nullptr) (void)::closedir(stream_);
  }
  FolderEntries(const FolderEntries&) = delete;
  FolderEntries& operator=(const FolderEntries&) = delete;

  // next() returns null for an unopened folder as well as an exhausted one, so a caller that must
  // tell them apart asks here first.
  [[nodiscard]] bool opened() const { return stream_ != nullptr; }

  // The next name other than "." and "..", or null.
  const char* next() {
    if (stream_ == nullptr) return nullptr;
    while (const dirent* entry = ::readdir(stream_)) {
      const std::string_view name(entry->d_name);
      // The name lives in the stream's buffer: copy it before the next call or the stream's end.
      if (name != "." && name != "..") return entry->d_name;
    }
    return nullptr;
  }

 private:
  DIR* stream_ = nullptr;
};

// `depth` counts the folder levels that may still be entered. From 2, the staging folder is
// entered at 2 and its folders at 1; at 0 files are unlinked, but a folder goes only if it is
// empty.
void remove_tree(int parent, const char* name, int depth) {
  struct stat status;
  if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(status.st_mode)) {
    (void)::unlinkat(parent, name, 0);
    return;
  }
  if (depth > 0) {
    const UniqueFd folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.valid()) {
      // Names are taken one at a time and the listing started again after
      // each removal, so no entry is skipped while the folder changes.
      for (;;) {
        PathBuf entry;
        {
          FolderEntries entries(folder.get());
          const char* found = entries.next();
          if (found == nullptr || !entry.assign(found)) break;
        }
        remove_tree(folder.get(), entry.c_str(), depth - 1);
        struct stat left;
        // An entry still present could not be removed, and listing again would find it for ever.
        if (::fstatat(folder.get(), entry.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0) break;
      }
    }
  }
  (void)::unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

int make_staging_folder(int parent, PathBuf& name) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[8];
    if (::getrandom(random, sizeof random, 0) != ssize_t(sizeof random)) return EIO;
    PathBuf made;
    bool fits = made.assign(kStagingPrefix);
    for (const unsigned char byte : random) {
      // High half first: 0x3f gives "3" then "f", so 8 bytes make 16 digits.
      fits = fits && made.append_byte(kHexDigits[byte >> 4]) &&
             made.append_byte(kHexDigits[byte & 0xf]);
    }
    if (!fits) return ENAMETOOLONG;
    if (::mkdirat(parent, made.c_str(), 0700) == 0) {
      (void)name.assign(made.view());
      return 0;
    }
    // mkdirat never reuses an existing entry, so only a taken name is worth another draw.
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

void remove_leftover_staging(int parent) {
  for (;;) {
    PathBuf leftover;
    {
      FolderEntries entries(parent);
      while (const char* name = entries.next()) {
        if (!std::string_view(name).starts_with(kStagingPrefix)) continue;
        struct stat status;
        if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) continue;
        (void)leftover.assign(name);
        break;
      }
    }
    // Still empty after a full scan: no matching folder is left.
    if (leftover.size() == 0) return;
    remove_tree(parent, leftover.c_str(), kStagingDepth);
    struct stat left;
    // One that cannot be removed is not tried for ever.
    if (::fstatat(parent, leftover.c_str(), &left, AT_SYMLINK_NOFOLLOW) == 0) return;
  }
}

void remove_staging_folder(int parent, const char* name) {
  remove_tree(parent, name, kStagingDepth);
}

int copy_live_file(int live, const char* name, int staged, bool& absent) {
  absent = false;
  UniqueFd from;
  if (live >= 0) {
    from.reset(::openat(live, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!from.valid() && errno != ENOENT) return errno;
  }
  absent = !from.valid();
  if (from.valid()) {
    struct stat status;
    if (::fstat(from.get(), &status) != 0) return errno;
    // Checked on the open descriptor, so the answer holds for the very file read below, even if
    // the name is replaced meanwhile.
    if (!S_ISREG(status.st_mode)) return EINVAL;
    if (status.st_nlink != 1) return EMLINK;
  }
  const UniqueFd to(
      ::openat(staged, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!to.valid()) return errno;
  char block[64 * 1024];
  while (from.valid()) {
    const ssize_t got = ::read(from.get(), block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    // A write may take less than asked: with 65536 read and 40000 written, the next round sends
    // the remaining 25536.
    for (ssize_t put = 0; put < got;) {
      const ssize_t wrote = ::write(to.get(), block + put, std::size_t(got - put));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) return errno;
      put += wrote;
    }
  }
  return 0;
}

bool folder_holds_only(int folder, std::initializer_list<std::string_view> allowed,
                       PathBuf& stray) {
  FolderEntries entries(folder);
  if (!entries.opened()) {
    (void)stray.assign(".");
    return false;
  }
  while (const char* name = entries.next()) {
    bool known = false;
    for (const std::string_view each : allowed) known = known || each == name;
    if (!known) {
      (void)stray.assign(name);
      return false;
    }
  }
  return true;
}

}  // namespace platform
