/* Stands in for the import tool and writes down what the process it runs in
 * inherited: its session, terminal, descriptors, working folder and
 * environment, one "name value" line each, appended to /var/tmp/probe.log.
 * It is built without sanitizers so that nothing but the inheritance shows. */
#define _GNU_SOURCE
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

static void descriptors(FILE* log) {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == NULL) return;
  const int own = dirfd(dir);
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    if (entry->d_name[0] == '.') continue;
    const int fd = atoi(entry->d_name);
    if (fd == own || fd == fileno(log)) continue;
    char link[64], target[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    target[length < 0 ? 0 : length] = '\0';
    fprintf(log, "fd %d %s\n", fd, target);
  }
  closedir(dir);
}

/* Field 7 of /proc/self/stat: the controlling terminal's device, 0 for none. */
static long terminal(void) {
  FILE* stat = fopen("/proc/self/stat", "re");
  if (stat == NULL) return -1;
  char text[1024];
  const size_t size = fread(text, 1, sizeof text - 1, stat);
  fclose(stat);
  text[size] = '\0';
  const char* after_name = strrchr(text, ')');
  int pid, parent, group, session;
  char state;
  long tty = -1;
  if (after_name == NULL ||
      sscanf(after_name + 1, " %c %d %d %d %ld", &state, &parent, &group, &session, &tty) != 5) {
    return -1;
  }
  (void)pid;
  return tty;
}

int main(int argc, char** argv) {
  FILE* log = fopen("/var/tmp/probe.log", "ae");
  if (log == NULL) return 1;
  fprintf(log, "run %s\n", argc > 2 ? argv[2] : "");
  fprintf(log, "uid %d\n", (int)getuid());
  fprintf(log, "session-leader %s\n", getsid(0) == getpid() ? "yes" : "no");
  fprintf(log, "terminal %ld\n", terminal());
  char cwd[4096];
  fprintf(log, "cwd %s\n", getcwd(cwd, sizeof cwd) != NULL ? cwd : "?");
  for (char** entry = environ; *entry != NULL; ++entry) fprintf(log, "env %s\n", *entry);
  descriptors(log);
  fprintf(log, "end\n");
  fclose(log);
  return 0;
}
