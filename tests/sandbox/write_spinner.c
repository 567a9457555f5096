/* Plays the account next door during a root run: opens each file it is
 * given for reading and writing, over and over, as fast as it can, and
 * counts the opens that succeed. A root run that ever lets group or others
 * write one of those files, however briefly, shows up as a success.
 *
 *   write_spinner FOLDER FILE...
 *
 * FOLDER is the spinner's own: it makes FOLDER/ready after its first round,
 * stops once FOLDER/stop exists (or after five minutes), and leaves
 * "rounds=N writable=M" and the first file it could write in
 * FOLDER/result. Built without sanitizers, so that it spins fast. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { kRoundsBetweenLooks = 64, kMostSeconds = 300 };

static void path_in(char* out, size_t size, const char* folder, const char* name) {
  snprintf(out, size, "%s/%s", folder, name);
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  char ready[4096], stop[4096], result[4096];
  path_in(ready, sizeof ready, argv[1], "ready");
  path_in(stop, sizeof stop, argv[1], "stop");
  path_in(result, sizeof result, argv[1], "result");
  const time_t started = time(NULL);
  unsigned long rounds = 0, writable = 0;
  const char* first_writable = "";
  for (;;) {
    for (int i = 2; i < argc; ++i) {
      const int fd = open(argv[i], O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        if (writable++ == 0) first_writable = argv[i];
        close(fd);
      }
    }
    if (++rounds == 1) close(open(ready, O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (rounds % kRoundsBetweenLooks != 0) continue;
    if (access(stop, F_OK) == 0 || time(NULL) - started > kMostSeconds) break;
  }
  FILE* out = fopen(result, "w");
  if (out == NULL) return 1;
  fprintf(out, "rounds=%lu writable=%lu %s\n", rounds, writable, first_writable);
  return fclose(out) == 0 ? 0 : 1;
}
