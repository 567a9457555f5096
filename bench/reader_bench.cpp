// How fast the INI reader is against the floors it is held to: a full scan
// against a plain fgets loop (and read() + memchr, and inih), many small
// files each opened, read and closed against the same with fopen + fgets +
// fclose, and lookups against memmem over the bytes each lookup must pass.
// Every sample is a process of its own (this program again, or the same
// benchmark built on another version of the library), so that its peak
// resident size is its own; the rows' sides take turns round by round, so
// that a busy machine slows them alike, and the figures are medians of
// each sample's processor time.
//
//   reader_bench generate DATA_DIR        write the sample files once
//   reader_bench run DATA_DIR [OTHER]     print the figures; OTHER is the
//                                         benchmark built on another library,
//                                         measured beside this one
//   reader_bench case NAME ARGUMENT       one sample (used by run)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "reader_bench_cases.h"

namespace {

constexpr int kRounds = 9;

struct Sample {
  double seconds;
  long count;
  long peak_kib;
};

// One sample: `program case NAME ARGUMENT`, which prints its time and count.
bool sample(const std::string& program, const char* name, const std::string& argument,
            Sample& out) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return false;
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    dup2(pipe_ends[1], 1);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    execl(program.c_str(), program.c_str(), "case", name, argument.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipe_ends[1]);
  char report[128] = {};
  const ssize_t got = read(pipe_ends[0], report, sizeof report - 1);
  close(pipe_ends[0]);
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || got <= 0 || status != 0) return false;
  double seconds = 0;
  long count = 0;
  if (std::sscanf(report, "%lf %ld", &seconds, &count) != 2) return false;
  out = {seconds, count, usage.ru_maxrss};
  return true;
}

struct Side {
  std::string label;
  std::string program;
  const char* name;
  std::vector<Sample> samples;
};

double median_of(const Side& side) {
  std::vector<double> times;
  for (const Sample& s : side.samples) times.push_back(s.seconds);
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

long peak_of(const Side& side) {
  long peak = 0;
  for (const Sample& s : side.samples) peak = std::max(peak, s.peak_kib);
  return peak;
}

// A row: sides measured in turns on one argument, their medians set against
// the first side's, and the goal for one of them (none when goal_ratio is 0).
struct Row {
  std::string title;
  std::string argument;
  std::vector<Side> sides;
  size_t goal_side;
  double goal_ratio;
  size_t stream_side;  // the ini_open side, which another build is measured beside
};

bool measure(Row& row) {
  for (int round = 0; round < kRounds; ++round) {
    for (Side& side : row.sides) {
      Sample s{};
      if (!sample(side.program, side.name, row.argument, s)) {
        std::fprintf(stderr, "reader_bench: %s (%s) failed\n", side.label.c_str(),
                     side.program.c_str());
        return false;
      }
      side.samples.push_back(s);
    }
  }
  return true;
}

void print_row(const Row& row) {
  const double base = median_of(row.sides.front());
  std::printf("\n%s, medians of %d interleaved runs:\n", row.title.c_str(), kRounds);
  std::printf("  %-38s %11s %9s %12s %10s\n", "", "median", "ratio", "count", "peak RSS");
  for (const Side& side : row.sides) {
    std::printf("  %-38s %8.2f ms %8.2fx %12ld %6ld KiB\n", side.label.c_str(),
                median_of(side) * 1e3, median_of(side) / base, side.samples.back().count,
                peak_of(side));
  }
  if (row.goal_ratio <= 0) return;
  const Side& goal = row.sides[row.goal_side];
  const double ratio = median_of(goal) / base;
  std::printf("  goal: %s <= %.2fx %s: %.2fx, %s\n", goal.label.c_str(), row.goal_ratio,
              row.sides.front().label.c_str(), ratio, ratio <= row.goal_ratio ? "met" : "MISSED");
}

double megabytes_of(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? static_cast<double>(status.st_size) / 1e6 : 0;
}

int run(const std::string& self, const std::string& data, const std::string& other) {
  const std::string large = data + "/reader-100mb.ini";
  const std::string small = data + "/reader-1mb.ini";
  const bool beside = !other.empty();
  auto ours = [&](const char* label, const char* name) { return Side{label, self, name, {}}; };
  auto before = [&](const char* label, const char* name) { return Side{label, other, name, {}}; };

  char title[256];
  std::vector<Row> rows;
  std::snprintf(title, sizeof title, "Full scan of %s (%.1f MB)", large.c_str(),
                megabytes_of(large));
  rows.push_back({title,
                  large,
                  {ours("fgets loop", "fgets"), ours("read() + memchr", "read-memchr"),
                   ours("block-bitmap split, no parse (floor)", "split-floor"),
                   ours("ini_open + ini_next_entry", "next-entry"),
                   ours("ini_open_path + ini_next_entry", "next-entry-path")},
                  4,
                  1.0,
                  3});
  for (const auto& [size, goal] : {std::pair{"2", 0.95}, std::pair{"20", 1.0}}) {
    std::snprintf(title, sizeof title, "10,000 files of %s KB, each opened, read whole and closed",
                  size);
    rows.push_back({title,
                    data + "/many-" + size + "k",
                    {ours("fopen + fgets + fclose", "many-fgets"),
                     ours("ini_open + ini_next_entry + ini_close", "many-next-entry"),
                     ours("ini_open_path + ini_next_entry + ini_close", "many-next-entry-path")},
                    2,
                    goal,
                    1});
  }
  std::snprintf(title, sizeof title, "1,000 random ini_get_string lookups in %s (%.1f MB)",
                small.c_str(), megabytes_of(small));
  rows.push_back(
      {title,
       small,
       {ours("memmem \"[section]\", \"\\nkey\" (floor)", "lookups-memmem"),
        ours("ini_get_string", "lookups"), ours("ini_get_string, ini_open_path", "lookups-path")},
       1,
       3.0,
       1});
  std::snprintf(title, sizeof title, "Full scan of %s (%.1f MB)", small.c_str(),
                megabytes_of(small));
  rows.push_back({title,
                  small,
                  {ours("fgets loop", "fgets"), ours("ini_open + ini_next_entry", "next-entry"),
                   ours("ini_open_path + ini_next_entry", "next-entry-path")},
                  2,
                  0,
                  1});

#if defined(HAVE_INIH)
  rows[0].sides.push_back(ours("inih ini_parse, empty handler", "inih"));
  rows[1].sides.push_back(ours("inih, each file", "many-inih"));
#endif
  if (beside) {
    for (Row& row : rows) {
      // Another build may have no ini_open_path: ini_open is set beside it.
      const Side& stream = row.sides[row.stream_side];
      row.sides.push_back(before("  ini_open, other build", stream.name));
    }
  }

  for (Row& row : rows) {
    if (!measure(row)) return 1;
    print_row(row);
  }
  std::printf(
      "\nPeak RSS of ini_next_entry's scan: %ld KiB for the %.0f MB file, %ld KiB for the %.0f MB "
      "file\n",
      peak_of(rows.back().sides[1]), megabytes_of(small), peak_of(rows[0].sides[3]),
      megabytes_of(large));
  std::printf(
      "Peak RSS of the ini_open_path scan: %ld KiB for the %.0f MB file, %ld KiB for the "
      "%.0f MB file\n",
      peak_of(rows.back().sides[2]), megabytes_of(small), peak_of(rows[0].sides[4]),
      megabytes_of(large));
#if !defined(HAVE_INIH)
  std::printf("(inih not measured: pkg-config found no inih when this was built)\n");
#endif
  return 0;
}

int generate(const std::string& data) {
  using reader_bench::generate_file;
  using reader_bench::generate_files;
  const bool ok = generate_file(data + "/reader-100mb.ini", 100 * 1024, 0) &&
                  generate_file(data + "/reader-1mb.ini", 1024, 0) &&
                  generate_files(data + "/many-2k", 10000, 2) &&
                  generate_files(data + "/many-20k", 10000, 20);
  return ok ? 0 : 1;
}

// The process's own processor time, in the kernel included (its reads):
// on one processor with the file in the page cache that is its wall time on
// a quiet machine, and a busy machine, which only makes it wait, changes it
// far less than the wall time.
double cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int run_case(const char* name, const std::string& argument) {
  const reader_bench::Case* c = reader_bench::find_case(name);
  if (c == nullptr) return 2;
  c->prepare(argument);
  const double start = cpu_seconds();
  const long count = c->run(argument);
  const double seconds = cpu_seconds() - start;
  std::printf("%.9f %ld\n", seconds, count);
  return count < 0 ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "generate") == 0) return generate(argv[2]);
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "run") == 0) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 1;
    self[length] = '\0';
    return run(self, argv[2], argc == 4 ? argv[3] : "");
  }
  if (argc == 4 && std::strcmp(argv[1], "case") == 0) return run_case(argv[2], argv[3]);
  std::fprintf(
      stderr,
      "usage: reader_bench generate DATA_DIR | run DATA_DIR [OTHER] | case NAME ARGUMENT\n");
  return 2;
}
