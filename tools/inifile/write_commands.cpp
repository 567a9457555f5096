// set, del and del-section: one ini_write_key call each, which replaces the
// file atomically under its lock. The tool's part is to refuse what the call
// would do that a script does not mean (create a file to delete from it, or
// append to a file it cannot read), and to turn errno into one line saying
// why a change failed.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands.h"
#include "inifile/inifile.h"
#include "output.h"

namespace inifile_tool {

namespace {

enum class Change { set, remove_key, remove_section };

// The writer takes a file it cannot open for reading as empty and appends
// to it, and creates a missing one. That suits a set of a missing file, but
// nothing else: a deletion would create the file to hold a lone header, and
// an append to an unreadable file could repeat its sections.
bool ready_to_change(const char* file, Change change) {
  const int fd = open(file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  if (errno == ENOENT && change == Change::set) return true;
  if (errno == ENOENT) {
    complain("%s: %s, so there is nothing to delete", file, strerror(ENOENT));
  } else if (errno == ELOOP) {
    complain("%s: is a symbolic link, which is never followed; name the file itself", file);
  } else {
    complain("%s: cannot be read, so it cannot be changed safely: %s", file, strerror(errno));
  }
  return false;
}

const char* reason(const char* file, int error) {
  struct stat info;
  switch (error) {
    case EINVAL:
      if (lstat(file, &info) == 0 && !S_ISREG(info.st_mode)) return "not a regular file";
      return "refused: the file could not hold it so that it reads back as given (see inifile(1), "
             "RESTRICTIONS)";
    case ELOOP: return "is a symbolic link, which is never followed; name the file itself";
    case EWOULDBLOCK:
      return "another process held the file's lock for the whole wait (" INIFILE_TOOL_LOCK_WAIT
             " s)";
    case EBUSY: return "the file kept changing under other writers; nothing was changed";
    case 0: return "failed";
    default: return strerror(error);
  }
}

int change(const char* file, Change change, const char* section, const char* key,
           const char* value) {
  if (!ready_to_change(file, change)) return kFailure;
  errno = 0;
  if (ini_write_key(section, key, value, file) == 0) return kSuccess;
  const char* why = reason(file, errno);
  switch (change) {
    case Change::set: complain("%s: cannot set %s in [%s]: %s", file, key, section, why); break;
    case Change::remove_key:
      complain("%s: cannot delete %s from [%s]: %s", file, key, section, why);
      break;
    case Change::remove_section: complain("%s: cannot remove [%s]: %s", file, section, why); break;
  }
  return kFailure;
}

}  // namespace

int set(const char* file, const char* section, const char* key, const char* value) {
  return change(file, Change::set, section, key, value);
}

int remove_key(const char* file, const char* section, const char* key) {
  return change(file, Change::remove_key, section, key, nullptr);
}

int remove_section(const char* file, const char* section) {
  return change(file, Change::remove_section, section, nullptr, nullptr);
}

}  // namespace inifile_tool
