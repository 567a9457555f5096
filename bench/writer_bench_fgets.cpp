// The floor for a rewrite that streams: every line of the file read with
// fgets into a 256-byte buffer, nothing written. writer_bench_fgets FILE
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  FILE* in = fopen(argv[1], "re");
  if (in == nullptr) return 1;
  char line[256];
  unsigned long lines = 0;
  while (fgets(line, sizeof line, in) != nullptr) ++lines;
  fclose(in);
  return lines > 0 ? 0 : 1;
}
