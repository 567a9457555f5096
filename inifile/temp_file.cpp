#include "temp_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

namespace inifile_detail {

namespace {

// Random temporary names drawn before giving up: a clash means someone plants
// files in the folder, and retrying for ever would hand them the call.
constexpr int kNameAttempts = 16;

void put_hex(char* into, const unsigned char* bytes, size_t count) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < count; ++i) {
    into[2 * i] = digits[bytes[i] >> 4];
    into[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
}

void draw_random(unsigned char (&bytes)[8]) {
  if (getentropy(bytes, sizeof bytes) == 0) return;
  // Without the kernel's generator, still vary by process, time and call.
  static unsigned counter = 0;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  const unsigned long long mix = (static_cast<unsigned long long>(getpid()) << 40) ^
                                 static_cast<unsigned long long>(now.tv_nsec) ^
                                 (static_cast<unsigned long long>(now.tv_sec) << 20) ^ ++counter;
  memcpy(bytes, &mix, sizeof bytes);
}

}  // namespace

TempFile::~TempFile() {
  if (named_) unlinkat(folder_, name_.c_str(), 0);
}

bool TempFile::create(const char* target_name) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    if (!make_name(target_name)) return false;
    const int fd =
        openat(folder_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fd_.reset(fd);
      named_ = true;
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool TempFile::take_owner_and_mode(const struct stat& old) {
  struct stat now;
  if (fstat(fd_.get(), &now) != 0) return false;
  bool owner_kept = true;
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
    if (fchown(fd_.get(), old.st_uid, old.st_gid) != 0) {
      if (errno != EPERM && errno != EINVAL) return false;
      // Not ours to give away; the group can still be kept when we are in it.
      owner_kept = false;
      if (fchown(fd_.get(), static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM &&
          errno != EINVAL) {
        return false;
      }
    }
  }
  mode_t mode = old.st_mode & 07777;
  if (!owner_kept) mode &= static_cast<mode_t>(~(S_ISUID | S_ISGID));
  return fchmod(fd_.get(), mode) == 0;
}

bool TempFile::make_durable() { return fsync(fd_.get()) == 0 && fd_.close(); }

bool TempFile::rename_over(const char* target_name) {
  if (renameat(folder_, name_.c_str(), folder_, target_name) != 0) return false;
  named_ = false;
  return true;
}

bool TempFile::make_name(const char* target_name) {
  size_t stem = strlen(target_name);
  if (stem > kNameStemSize) stem = kNameStemSize;
  unsigned char random[8];
  draw_random(random);
  char hex[2 * sizeof random];
  put_hex(hex, random, sizeof random);
  name_.clear();
  return name_.append(".") && name_.append(target_name, stem) && name_.append(".") &&
         name_.append(hex, sizeof hex) && name_.append(".tmp");
}

}  // namespace inifile_detail
