// One key set by the writer, as its own process so that its peak memory is
// its own: writer_bench_set SECTION KEY VALUE FILE
#include <stdio.h>

#include "inifile/inifile.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    fputs("usage: writer_bench_set SECTION KEY VALUE FILE\n", stderr);
    return 2;
  }
  return ini_write_key(argv[1], argv[2], argv[3], argv[4]) == 0 ? 0 : 1;
}
