// The copy floor of a rewrite that replaces a file: the file's bytes copied
// unchanged into a temporary file beside it, that file synced and renamed
// over the original, and the folder synced. No line is looked at; whatever
// replaces a file safely does at least this much. The buffer is 128 KiB, as
// cp's is. writer_bench_copy FILE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <string>

namespace {

constexpr size_t kBufferSize = 128 * 1024;

bool copy_all(int in, int out) {
  static char buffer[kBufferSize];
  for (;;) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0) return false;
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
      if (put <= 0) return false;
      done += put;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fputs("usage: writer_bench_copy FILE\n", stderr);
    return 2;
  }
  const std::string path = argv[1];
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  const std::string temp = path + ".copy-floor.tmp";
  const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  bool ok = in >= 0 && out >= 0 && dir >= 0 && copy_all(in, out) && fsync(out) == 0;
  ok = close(out) == 0 && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0 && fsync(dir) == 0;
  if (!ok) unlink(temp.c_str());
  return ok ? 0 : 1;
}
