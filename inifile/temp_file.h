// The temporary file layer: the new content's file, created fresh beside the
// target under a random name, never through a link, readable by the owner
// alone until it takes the old file's bits. It ends either in commit(),
// which makes it durable and renames it over the target, or, when the owner
// is destroyed without a commit, in its removal. It takes no lock: the
// caller holds the target's (file_lock.h).
#pragma once

#include <stddef.h>
#include <sys/stat.h>

#include "bounded_text.h"
#include "file_io.h"

namespace inifile_detail {

// The temporary name carries this much of the target's name, which keeps it
// under NAME_MAX while still telling a human whose leftover it is.
constexpr size_t kNameStemSize = 160;
constexpr size_t kTempNameSize = 1 + kNameStemSize + 1 + 16 + 4 + 1;  // "." stem "." hex ".tmp"

// Removes what killed calls on `target_name` left in the folder: regular
// files of one link that bear exactly the temporary name a call on that
// target draws, looked at and removed through the folder's descriptor,
// never through a link. Only the caller holding the target's lock (with the
// name checked to stand for the locked file) may call it: every live call on
// the target holds that lock while its temporary file exists, so whatever
// matches then belongs to a call that died. A name of kNameStemSize bytes or
// more shares its temporary names' stem with longer names, whose calls hold
// other locks, so nothing is removed for it. Best effort: what cannot be
// looked at or removed stays.
[[gnu::visibility("hidden")]] void remove_leftovers(int folder, const char* target_name);

class [[gnu::visibility("hidden")]] TempFile {
 public:
  explicit TempFile(int folder) : folder_(folder) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile();

  // `readable` opens it for reading too, for a scratch copy that is read
  // back through the same descriptor rather than opened again by name.
  [[nodiscard]] bool create(const char* target_name, bool readable = false);
  int fd() const { return fd_.get(); }
  // The old file's owner and group where the process may set them, and its
  // permission bits (less set-id bits when the owner could not be kept).
  [[nodiscard]] bool take_owner_and_mode(const struct stat& old);
  // Durable first, then visible: the rename must never expose a file whose
  // bytes are still only in memory. The two are apart so that the caller can
  // look at the target once more between them, as late as it can.
  [[nodiscard]] bool make_durable();
  [[nodiscard]] bool rename_over(const char* target_name);
  // Swaps the temporary file and the target in one step, so that the old
  // file stays reachable under the temporary name (removed with it, unless
  // swapped back); EINVAL where the file system cannot swap. Linux only.
  [[nodiscard]] bool exchange_with(const char* target_name);
  // Removes the temporary name now (after a swap, the old file) rather than
  // when the owner goes, and closes the file, so that its room is free.
  void discard();

 private:
  [[nodiscard]] bool make_name(const char* target_name);

  int folder_;
  Fd fd_;
  BoundedText<kTempNameSize> name_;
  bool named_ = false;
};

}  // namespace inifile_detail
