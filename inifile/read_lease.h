// The lease layer: a read lease on the file a call reads and replaces, where
// the kernel gives one (Linux, on local file systems, to the file's owner or
// a process with CAP_LEASE). Writers that take no lock still open the file
// to write it, and the lease tells of every such open: none can be given
// while someone has the file open for writing (a driver manager may be
// halfway through rewriting it in place, the file truncated and only partly
// written), and any open for writing while it is held breaks it, which the
// holder can see before it commits. The opener then waits, inside its open,
// until the holder lets go. The replacement of a file (replace.h) uses it;
// without it, the change time, size and bytes still tell of every write that
// ended before the last look.
//
// The kernel signals a lease's holder when the lease breaks; the lease is
// set up so that no signal reaches the process (see take()).
#pragma once

namespace inifile_detail {

class [[gnu::visibility("hidden")]] ReadLease {
 public:
  enum class Start { held, busy, unavailable };

  // `fd` must be open for reading only, and outlive the lease.
  explicit ReadLease(int fd) : fd_(fd) {}
  ReadLease(const ReadLease&) = delete;
  ReadLease& operator=(const ReadLease&) = delete;
  ~ReadLease() { release(); }

  // held; busy when someone has the file open for writing; unavailable
  // where the kernel, the file system or the process's rights give none.
  Start take();
  bool held() const { return held_; }
  // Whether nobody has opened the file for writing since take(). True when
  // no lease is held: there is nothing to tell.
  bool intact() const;
  // Lets go at once, so that an opener that waits for it goes on.
  void release();

 private:
  int fd_;
  bool held_ = false;
};

}  // namespace inifile_detail
