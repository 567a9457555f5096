// One key set through unixODBC's installer library, given the file's full
// name: writer_bench_odbc SECTION KEY VALUE FILE
#include <odbcinst.h>
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 5) {
    fputs("usage: writer_bench_odbc SECTION KEY VALUE FILE\n", stderr);
    return 2;
  }
  return SQLWritePrivateProfileString(argv[1], argv[2], argv[3], argv[4]) ? 0 : 1;
}
