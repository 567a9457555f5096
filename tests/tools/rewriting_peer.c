/*
 * A writer that takes no lock, put inside a program through LD_PRELOAD: at
 * every fsync of one of the INI writer's temporary files (".name.hex.tmp"),
 * that is between the writer's read and its rename, it rewrites the file
 * named by ZEPHRANE_PEER_TARGET in place, as the driver managers do, adding
 * the line "; peer pass N". So the file changes at every pass the writer
 * makes. It refuses leases, so that its own open for writing, made inside
 * the writer's process, does not wait for the writer's lease.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static int passes;
static char content[1 << 20];

static int is_temporary_file(int fd) {
  char link[64];
  char target[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t size = readlink(link, target, sizeof target - 1);
  if (size <= 0) return 0;
  target[size] = '\0';
  const char* name = strrchr(target, '/');
  name = name != NULL ? name + 1 : target;
  const size_t length = strlen(name);
  return name[0] == '.' && length > 5 && strcmp(name + length - 4, ".tmp") == 0;
}

static void rewrite_in_place(const char* path) {
  size_t used = 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  for (ssize_t got; (got = read(fd, content + used, sizeof content - 64 - used)) > 0;)
    used += (size_t)got;
  close(fd);
  used += (size_t)snprintf(content + used, 64, "; peer pass %d\n", ++passes);
  fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return;
  if (write(fd, content, used) != (ssize_t)used) passes = -1000;
  close(fd);
}

int fsync(int fd) {
  const char* target = getenv("ZEPHRANE_PEER_TARGET");
  if (target != NULL && is_temporary_file(fd)) rewrite_in_place(target);
  return (int)syscall(SYS_fsync, fd);
}

int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  const long argument = va_arg(arguments, long);
  va_end(arguments);
  if (command == F_SETLEASE) {
    errno = EINVAL;
    return -1;
  }
  return (int)syscall(SYS_fcntl, fd, command, argument);
}
