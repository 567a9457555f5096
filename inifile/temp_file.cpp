#include "temp_file.h"

#include <dirent.h>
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

constexpr size_t kHexDigits = 16;
constexpr char kSuffix[] = ".tmp";
constexpr size_t kSuffixSize = sizeof kSuffix - 1;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// "." target "." sixteen hex digits ".tmp", as make_name draws it for a
// target whose name is its whole stem.
bool is_temporary_name_of(const char* name, const char* target, size_t target_size) {
  const size_t size = strlen(name);
  if (size != 1 + target_size + 1 + kHexDigits + kSuffixSize) return false;
  if (name[0] != '.' || memcmp(name + 1, target, target_size) != 0) return false;
  const char* hex = name + 1 + target_size + 1;
  if (hex[-1] != '.') return false;
  for (size_t i = 0; i < kHexDigits; ++i) {
    if (!is_hex_digit(hex[i])) return false;
  }
  return memcmp(hex + kHexDigits, kSuffix, kSuffixSize) == 0;
}

}  // namespace

void remove_leftovers(int folder, const char* target_name) {
  const size_t target_size = strlen(target_name);
  if (target_size >= kNameStemSize) return;
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* entries = fdopendir(listing);
  if (entries == nullptr) {
    close(listing);
    return;
  }
  while (const struct dirent* entry = readdir(entries)) {
    if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
    if (!is_temporary_name_of(entry->d_name, target_name, target_size)) continue;
    struct stat status;
    // A file someone linked in under that name has a second link and is no
    // temporary file of ours; a link or a folder is never removed, and
    // unlinkat would neither follow the one nor remove the other.
    if (fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(status.st_mode) || status.st_nlink != 1)
      continue;
    unlinkat(folder, entry->d_name, 0);
  }
  closedir(entries);
}

TempFile::~TempFile() {
  if (named_) unlinkat(folder_, name_.c_str(), 0);
}

bool TempFile::create(const char* target_name, bool readable) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    if (!make_name(target_name)) return false;
    const int fd =
        openat(folder_, name_.c_str(),
               (readable ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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

bool TempFile::exchange_with(const char* target_name) {
#if defined(RENAME_EXCHANGE)
  return renameat2(folder_, name_.c_str(), folder_, target_name, RENAME_EXCHANGE) == 0;
#else
  (void)target_name;
  errno = EINVAL;
  return false;
#endif
}

void TempFile::discard() {
  if (named_) unlinkat(folder_, name_.c_str(), 0);
  named_ = false;
  fd_.reset(-1);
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
         name_.append(hex, sizeof hex) && name_.append(kSuffix);
}

}  // namespace inifile_detail
