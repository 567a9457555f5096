#include "replace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "content_digest.h"
#include "file_io.h"
#include "read_lease.h"
#include "temp_file.h"

namespace inifile_detail {

namespace {

// Each retry means another call replaced the file under us and finished, so a
// healthy system never comes near this bound.
constexpr int kReopenAttempts = 1000;

// Output is gathered into writes of this size.
constexpr size_t kWriteBufferSize = 128 * 1024;

// A file changed in place since its read is read again after a pause that
// starts here and doubles, so that a driver manager's rewrite of several
// writes in a row can end before the next pass reads the file.
constexpr long long kFirstChangedPause = 1000 * 1000;

// The coarsest change time of a file system the writer may meet: FAT keeps
// two seconds, HFS+ whole seconds, and Linux stamps changes from a clock that
// ticks every few milliseconds (4 ms at 250 Hz; since 6.13, ext4 and tmpfs
// stamp a change finely once its file's time has been looked at, which the
// read's fstat does). A file changed less than this before its read may be
// rewritten again with the same size and change time, so its bytes are
// compared before the commit; an older one shows any change in its change
// time.
constexpr time_t kChangeTimeSlackSeconds = 2;

// One heap block for every buffer of a call, so memory stays fixed whatever
// the file's size.
class Buffers {
 public:
  Buffers()
      : block_(static_cast<char*>(malloc(kReadBufferSize + kWriteBufferSize + kWindowSize))) {}
  Buffers(const Buffers&) = delete;
  Buffers& operator=(const Buffers&) = delete;
  ~Buffers() { free(block_); }
  bool valid() const { return block_ != nullptr; }
  char* read() { return block_; }
  char* write() { return block_ + kReadBufferSize; }
  char* window() { return block_ + kReadBufferSize + kWriteBufferSize; }

 private:
  char* block_;
};

// Only a regular file is opened for reading: a FIFO would block the call, a
// device may act on being opened, and a link leads to a file the folder's
// owner chose, which root must not read nor rewrite for them.
Outcome refuse_unless_regular(mode_t mode) {
  if (S_ISREG(mode)) return Outcome::done;
  if (S_ISLNK(mode)) return Outcome::is_link;
  if (S_ISDIR(mode)) return Outcome::is_folder;
  return Outcome::not_a_file;
}

// The opened descriptor must be the regular file that the look before the
// open saw; O_NONBLOCK, there only so that the open itself cannot block, is
// taken off again.
Outcome check_opened(int fd, struct stat& opened) {
  if (fstat(fd, &opened) != 0) return Outcome::failed;
  const Outcome kind = refuse_unless_regular(opened.st_mode);
  if (kind != Outcome::done) return kind;
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return Outcome::failed;
  return Outcome::done;
}

[[nodiscard]] bool sync_folder(int folder) {
  // Some file systems cannot sync a directory at all; that is no failure.
  return fsync(folder) == 0 || errno == EINVAL || errno == ENOTSUP;
}

// The new content into `output`, and the digest of the bytes it was built
// from; changed when a second walk over the file read other bytes than the
// first.
[[nodiscard]] Outcome stream_rewrite(FileChange& change, const Place& place, int input, int output,
                                     Buffers& buffers, ContentDigestValue& read) {
  FileLines source(input, buffers.read(), buffers.window());
  ByteSink sink(output, buffers.write(), kWriteBufferSize);
  const Outcome rewritten = change.rewrite(source, sink, place);
  if (rewritten != Outcome::done) return rewritten;
  if (!source.walks_agree()) return Outcome::changed;
  read = source.digest();
  return sink.flush() ? Outcome::done : Outcome::failed;
}

const struct timespec& change_time(const struct stat& status) {
#if defined(__APPLE__)
  return status.st_ctimespec;
#else
  return status.st_ctim;
#endif
}

// The file as its read began. Any write to it since, by anyone, changes its
// size or its change time, but for a rewrite of the same size within the
// same tick of a coarse clock; `recent` says whether that can still happen.
struct ReadMark {
  struct stat file;
  bool recent;
};

// Called with the lock held and before the first byte is read. The clock is
// read before the file, so that `recent` errs on the side of comparing.
Outcome mark_before_read(int folder, const char* name, int input, ReadMark& mark) {
  struct timespec now;
#if defined(CLOCK_REALTIME_COARSE)
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
#else
  clock_gettime(CLOCK_REALTIME, &now);
#endif
  const Outcome named = check_still_named(folder, name, input, mark.file);
  if (named != Outcome::done) return named;
  mark.recent = change_time(mark.file).tv_sec + kChangeTimeSlackSeconds >= now.tv_sec;
  return Outcome::done;
}

bool same_state(const struct stat& now, const struct stat& then) {
  const struct timespec& now_changed = change_time(now);
  const struct timespec& then_changed = change_time(then);
  return now.st_dev == then.st_dev && now.st_ino == then.st_ino && now.st_size == then.st_size &&
         now_changed.tv_sec == then_changed.tv_sec && now_changed.tv_nsec == then_changed.tv_nsec;
}

// Reads the file again from its first byte: done when it holds exactly the
// bytes of `read`, changed when not.
Outcome compare_content(int input, const ContentDigestValue& read, char* buffer) {
  ContentDigest again;
  for (off_t offset = 0;;) {
    const ssize_t got = pread(input, buffer, kReadBufferSize, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Outcome::failed;
    if (got == 0) break;
    again.add(buffer, static_cast<size_t>(got));
    offset += got;
    if (static_cast<uint64_t>(offset) > read.length) return Outcome::changed;
  }
  return again.value() == read ? Outcome::done : Outcome::changed;
}

// The last look before the rename: the name must still stand for the file
// that was read, with the same size and change time (and, when that was
// recent, the same bytes), and nobody may have opened it for writing since
// the read began, where a lease tells. A writer that takes no lock (the
// driver managers rewrite in place) may still open it between this look and
// the rename; without a lease only its taking the lock could close that gap,
// so the look comes last, after the new file is durable, and the rename
// follows at once.
Outcome check_as_read(int folder, const char* name, int input, const ReadMark& mark,
                      const ContentDigestValue& read, char* buffer, const ReadLease& lease) {
  if (!lease.intact()) return Outcome::changed;
  if (mark.recent) {
    const Outcome bytes = compare_content(input, read, buffer);
    if (bytes != Outcome::done) return bytes;
  }
  struct stat now;
  if (fstatat(folder, name, &now, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? Outcome::changed : Outcome::failed;
  return same_state(now, mark.file) ? Outcome::done : Outcome::changed;
}

// Puts the new file in place. Under a lease, the two files are swapped
// rather than the old one dropped: a writer that opened the old file in the
// very moment waits for the lease inside its open, and gets its file back at
// the name, to write it there; the call then reads it again. Without a lease
// or a swap, a plain rename.
Outcome put_in_place(TempFile& temp, const char* name, ReadLease& lease) {
  if (lease.held()) {
    if (temp.exchange_with(name)) {
      // Kept, or (when it cannot be swapped back) left in place all the
      // same: either way the old file goes with the temporary name.
      if (!lease.intact() && temp.exchange_with(name)) return Outcome::changed;
      temp.discard();
      return Outcome::done;
    }
    if (errno != EINVAL && errno != ENOSYS)
      return errno == ENOENT ? Outcome::changed : Outcome::failed;
  }
  // A temporary file that is gone was taken for a leftover by a call that
  // locked a file someone put at the name meanwhile: look again.
  if (!temp.rename_over(name)) return errno == ENOENT ? Outcome::changed : Outcome::failed;
  return Outcome::done;
}

Outcome rewrite_file(FileChange& change, int folder, const char* name, int input,
                     const Deadline& deadline) {
  struct stat opened_as;
  const Outcome opened = check_opened(input, opened_as);
  if (opened != Outcome::done) return opened;
  if (faccessat(folder, name, R_OK, AT_SYMLINK_NOFOLLOW) != 0) return Outcome::failed;
  const Outcome locked = lock_file(input, deadline);
  if (locked != Outcome::done) return locked;
  // Someone who has the file open for writing may be halfway through
  // rewriting it: the call waits (the caller's pauses) and, when the file is
  // still open for writing after its last pass, gives up rather than build
  // on what may be half a file. Where the kernel gives no lease at all, the
  // checks before the rename are all there is.
  ReadLease lease(input);
  if (lease.take() == ReadLease::Start::busy) return Outcome::changed;
  ReadMark mark;
  const Outcome named = mark_before_read(folder, name, input, mark);
  if (named != Outcome::done) return named;
  remove_leftovers(folder, name);

  Buffers buffers;
  TempFile temp(folder);
  if (!buffers.valid() || !temp.create(name) || !temp.take_owner_and_mode(mark.file))
    return Outcome::failed;
  ContentDigestValue read = {0, 0};
  const Outcome rewritten =
      stream_rewrite(change, Place{folder, name}, input, temp.fd(), buffers, read);
  if (rewritten != Outcome::done) return rewritten;
  if (!temp.make_durable()) return Outcome::failed;
  const Outcome as_read = check_as_read(folder, name, input, mark, read, buffers.read(), lease);
  if (as_read != Outcome::done) return as_read;
  const Outcome placed = put_in_place(temp, name, lease);
  lease.release();
  if (placed != Outcome::done) return placed;
  return sync_folder(folder) ? Outcome::done : Outcome::unsynced;
}

// Opens the file for appending, creating it when it is missing; `created`
// tells whether this call made it, so a failed append can take it away again.
// Neither open follows a link, and O_NONBLOCK keeps a FIFO from blocking the
// first; what fails because the name changed since the caller looked at it
// is looked at again.
Outcome open_for_append(int folder, const char* name, Fd& file, bool& created) {
  created = false;
  file.reset(openat(folder, name, O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.valid() && errno == ENOENT) {
    file.reset(openat(folder, name, O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666));
    created = file.valid();
  }
  if (file.valid()) return Outcome::done;
  return (errno == ELOOP || errno == EEXIST || errno == ENXIO) ? Outcome::path_moved
                                                               : Outcome::failed;
}

// Takes away the file this call created, unless the name has come to stand
// for another one since.
void remove_created(int folder, const char* name, int fd) {
  struct stat made;
  struct stat named;
  if (fstat(fd, &made) == 0 && fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      made.st_dev == named.st_dev && made.st_ino == named.st_ino) {
    unlinkat(folder, name, 0);
  }
}

// A file that cannot be read is taken as new: the header, and the key line
// when there is one, are appended. If any byte fails to land, the file is cut
// back to its old length, or removed when this call made it, so that no half
// line stays behind.
Outcome append_to_unreadable(const Request& request, int folder, const char* name,
                             const Deadline& deadline) {
  Fd file;
  bool created = false;
  const Outcome opened = open_for_append(folder, name, file, created);
  if (opened != Outcome::done) return opened;
  struct stat old;
  Outcome ready = check_opened(file.get(), old);
  if (ready == Outcome::done) ready = lock_file(file.get(), deadline);
  if (ready == Outcome::done) ready = check_still_named(folder, name, file.get(), old);
  if (ready != Outcome::done) {
    if (created) remove_created(folder, name, file.get());
    return ready;
  }
  remove_leftovers(folder, name);

  char buffer[512];
  ByteSink sink(file.get(), buffer, sizeof buffer);
  sink.put(request.header.c_str(), request.header.size());
  sink.put('\n');
  if (request.mode == Mode::set_key) {
    sink.put(request.key_name);
    sink.put(" = ");
    sink.put(request.quote);
    sink.put(request.new_value);
    sink.put(request.quote);
    sink.put('\n');
  }
  if (!sink.flush() || fsync(file.get()) != 0) {
    if (created) {
      remove_created(folder, name, file.get());
    } else if (ftruncate(file.get(), old.st_size) == 0) {
      fsync(file.get());
    }
    return Outcome::failed;
  }
  if (!file.close()) {
    if (created) unlinkat(folder, name, 0);
    return Outcome::failed;
  }
  return sync_folder(folder) ? Outcome::done : Outcome::unsynced;
}

// The name is looked at before it is opened, so that only a regular file is
// opened for reading and only a missing name is created; the descriptor is
// checked again once open, since the name may change in between.
Outcome write_once(FileChange& change, const PathParts& parts, const Deadline& deadline) {
  Fd folder(open(parts.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) return Outcome::failed;
  struct stat named;
  if (fstatat(folder.get(), parts.name, &named, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return Outcome::failed;
    if (change.appended() == nullptr) return Outcome::not_readable;
    return append_to_unreadable(*change.appended(), folder.get(), parts.name, deadline);
  }
  const Outcome kind = refuse_unless_regular(named.st_mode);
  if (kind != Outcome::done) return kind;
  Fd input(openat(folder.get(), parts.name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!input.valid()) {
    if (errno == ELOOP || errno == ENOENT) return Outcome::path_moved;
    if (change.appended() == nullptr) return Outcome::not_readable;
    return append_to_unreadable(*change.appended(), folder.get(), parts.name, deadline);
  }
  // The lock lives on `input` and is released only when it closes, after the
  // new file is in place.
  return rewrite_file(change, folder.get(), parts.name, input.get(), deadline);
}

}  // namespace

bool split_path(const char* path, PathParts& parts) {
  const size_t size = strlen(path);
  if (size == 0 || path[size - 1] == '/') return false;
  const char* slash = strrchr(path, '/');
  if (slash == nullptr) {
    parts.name = path;
    return parts.folder.append(".");
  }
  parts.name = slash + 1;
  return parts.folder.append(path, slash == path ? 1 : static_cast<size_t>(slash - path));
}

Outcome write_file(FileChange& change, const PathParts& parts) {
  const Deadline deadline;
  int changed_passes = 0;
  long long pause = kFirstChangedPause;
  for (int attempt = 0; attempt < kReopenAttempts; ++attempt) {
    const Outcome outcome = write_once(change, parts, deadline);
    if (outcome == Outcome::changed) {
      // Someone who takes no lock rewrote the file during the pass: what was
      // built from the older bytes is dropped, and the file read again.
      if (++changed_passes == INI_CHANGED_FILE_PASSES) return Outcome::kept_changing;
      pause_for(pause);
      pause *= 2;
      continue;
    }
    if (outcome != Outcome::path_moved) return outcome;
  }
  // Whatever the last look saw, the cause is the file's being replaced faster
  // than the call could follow it.
  return Outcome::kept_moving;
}

}  // namespace inifile_detail
