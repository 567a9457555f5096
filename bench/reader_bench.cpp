// How fast the INI reader scans a large file, set against inih, a plain
// fgets loop and read() with memchr, and how its lookups and its peak memory
// behave. Each run of a case is a child process of its own, so its peak
// resident size is its own.
//
//   reader_bench generate FILE MEGABYTES   write a sample file
//   reader_bench run LARGE SMALL           print the figures
#include <inifile/inifile.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(HAVE_INIH)
#include <ini.h>
#endif

namespace {

constexpr int kRounds = 7;
constexpr int kLookups = 1000;

// ---- Sample file -----------------------------------------------------------

struct Random {
  uint64_t state = 0x2545F4914F6CDD1Dull;
  uint32_t next(uint32_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33) % bound;
  }
};

void write_section(FILE* out, Random& random, long number) {
  if (random.next(4) == 0) std::fprintf(out, "; data source %ld, added by hand\n", number);
  std::fprintf(out, "[Data Source %06ld]\n", number);
  std::fprintf(out, "Driver      = /Library/ODBC/Zephrane ODBC.bundle/Contents/MacOS/z.so\n");
  std::fprintf(out, "Description = \"Zephrane source %ld; mirror %u\"\n", number, random.next(97));
  std::fprintf(out, "Server      = host-%u.example.com ; primary\n", random.next(100000));
  std::fprintf(out, "Port        = %u\n", 1024 + random.next(60000));
  std::fprintf(out, "Database    = 'db_%ld'\n", number);
  if (random.next(3) == 0) std::fprintf(out, "  Trace = No\n");
  if (random.next(5) == 0) std::fprintf(out, "ReadOnly\n");
  static const char* const kOptions[] = {"a=b;c=d", "verbose", "'x=1'", "\"q ; v\"", "0x1F"};
  const uint32_t options = random.next(4);
  for (uint32_t i = 0; i < options; ++i)
    std::fprintf(out, "Option%u = %s\n", i, kOptions[random.next(5)]);
  std::fputs("\n", out);
}

int generate(const char* path, long megabytes) {
  FILE* out = std::fopen(path, "we");
  if (out == nullptr) return 1;
  Random random;
  const long target = megabytes * 1024 * 1024;
  for (long number = 0; std::ftell(out) < target; ++number) write_section(out, random, number);
  return std::fclose(out) == 0 ? 0 : 1;
}

// ---- Cases -----------------------------------------------------------------

// Each case returns a count that depends on the whole pass, so that nothing
// can be optimized away and the runs can be checked against each other.
using Case = long (*)(const char* path);

long scan_read_memchr(const char* path) {
  const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return -1;
  static char buffer[1 << 16];
  long lines = 0;
  ssize_t got;
  while ((got = read(descriptor, buffer, sizeof buffer)) > 0) {
    for (const char* at = buffer; (at = static_cast<const char*>(
                                       std::memchr(at, '\n', buffer + got - at))) != nullptr;
         ++at)
      ++lines;
  }
  close(descriptor);
  return lines;
}

long scan_fgets(const char* path) {
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return -1;
  char line[INI_LINE_SIZE];
  long lines = 0;
  while (std::fgets(line, sizeof line, file) != nullptr) ++lines;
  std::fclose(file);
  return lines;
}

long scan_ini_next_entry(const char* path) {
  IniFile* ini = nullptr;
  if (ini_open(&ini, path) != 0) return -1;
  long entries = 0;
  while (ini_next_entry(ini) == 0) ++entries;
  ini_close(ini);
  return entries;
}

#if defined(HAVE_INIH)
int count_entry(void* user, const char*, const char*, const char*) {
  ++*static_cast<long*>(user);
  return 1;
}

long scan_inih(const char* path) {
  long entries = 0;
  return ini_parse(path, count_entry, &entries) < 0 ? -1 : entries;
}
#endif

struct Key {
  std::string section;
  std::string key;
};

// Every key of every section, in file order (outside the timed part).
std::vector<Key> keys_of(const char* path) {
  std::vector<Key> keys;
  IniFile* ini = nullptr;
  if (ini_open(&ini, path) != 0) return keys;
  while (ini_next_entry(ini) == 0) {
    if ((ini->state & INI_KIND_MASK) == INI_ENTRY_KEYVALUE && ini->section != nullptr)
      keys.push_back({ini->section, ini->key});
  }
  ini_close(ini);
  return keys;
}

std::vector<Key> lookup_keys;

long run_lookups(const char* path) {
  IniFile* ini = nullptr;
  if (ini_open(&ini, path) != 0) return -1;
  long found = 0;
  for (const Key& k : lookup_keys) {
    const char* value = nullptr;
    if (ini_get_string(ini, k.section.c_str(), k.key.c_str(), &value) == 0) ++found;
  }
  ini_close(ini);
  return found;
}

void choose_lookup_keys(const char* path) {
  const std::vector<Key> keys = keys_of(path);
  lookup_keys.clear();
  if (keys.empty()) return;
  for (int i = 0; i < kLookups; ++i)
    lookup_keys.push_back(keys[static_cast<size_t>(i) * keys.size() / kLookups]);
}

// ---- Measuring -------------------------------------------------------------

struct Sample {
  double seconds;
  long count;
  long peak_kib;
};

// Runs `scan` once in a child of its own and reports its time,
// its count and its peak resident size.
bool sample(Case scan, const char* path, Sample& out) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return false;
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    close(pipe_ends[0]);
    const auto start = std::chrono::steady_clock::now();
    const long count = scan(path);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double report[2] = {seconds, static_cast<double>(count)};
    _exit(write(pipe_ends[1], report, sizeof report) == sizeof report ? 0 : 1);
  }
  close(pipe_ends[1]);
  double report[2] = {};
  const bool got = read(pipe_ends[0], report, sizeof report) == sizeof report;
  close(pipe_ends[0]);
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !got || status != 0) return false;
  out = {report[0], static_cast<long>(report[1]), usage.ru_maxrss};
  return true;
}

struct Row {
  const char* name;
  Case scan;
  const char* path;
  const char* unit;
  std::vector<Sample> samples;
};

double best_of(const Row& row) {
  double best = row.samples.front().seconds;
  for (const Sample& s : row.samples) best = std::min(best, s.seconds);
  return best;
}

double median_of(const Row& row) {
  std::vector<double> times;
  for (const Sample& s : row.samples) times.push_back(s.seconds);
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

long peak_of(const Row& row) {
  long peak = 0;
  for (const Sample& s : row.samples) peak = std::max(peak, s.peak_kib);
  return peak;
}

// The rounds interleave the cases, so that a busy machine slows them alike.
bool measure(std::vector<Row>& rows) {
  for (int round = 0; round < kRounds; ++round) {
    for (Row& row : rows) {
      Sample s;
      if (!sample(row.scan, row.path, s)) return false;
      row.samples.push_back(s);
    }
  }
  return true;
}

void print_table(const std::vector<Row>& rows, double baseline) {
  std::printf("%-32s %10s %10s %8s %10s %-8s %10s\n", "", "best", "median", "x fgets", "count",
              "", "peak RSS");
  for (const Row& row : rows) {
    std::printf("%-32s %7.1f ms %7.1f ms %7.2fx %10ld %-8s %6ld KiB\n", row.name,
                best_of(row) * 1e3, median_of(row) * 1e3, best_of(row) / baseline,
                row.samples.back().count, row.unit, peak_of(row));
  }
}

long file_size(const char* path) {
  FILE* file = std::fopen(path, "re");
  if (file == nullptr) return -1;
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fclose(file);
  return size;
}

int run(const char* large, const char* small) {
  std::vector<Row> rows = {
      {"read() + memchr", scan_read_memchr, large, "lines", {}},
      {"fgets loop", scan_fgets, large, "lines", {}},
      {"ini_next_entry", scan_ini_next_entry, large, "entries", {}},
#if defined(HAVE_INIH)
      {"inih ini_parse, empty handler", scan_inih, large, "pairs", {}},
#endif
  };
  std::printf("Full scan of %s (%.1f MB), best of %d rounds:\n", large, file_size(large) / 1e6,
              kRounds);
  scan_read_memchr(large);  // into the page cache
  if (!measure(rows)) return 1;
  print_table(rows, best_of(rows[1]));
#if !defined(HAVE_INIH)
  std::printf("(inih not measured: pkg-config found no inih when this was built)\n");
#endif

  std::vector<Row> small_rows = {
      {"fgets loop", scan_fgets, small, "lines", {}},
      {"ini_next_entry", scan_ini_next_entry, small, "entries", {}},
  };
  std::printf("\nThe same in %s (%.1f MB):\n", small, file_size(small) / 1e6);
  if (!measure(small_rows)) return 1;
  print_table(small_rows, best_of(small_rows[0]));

  // Chosen only now: the children of the scans above must not inherit them.
  choose_lookup_keys(small);
  std::vector<Row> lookups = {{"ini_get_string lookups", run_lookups, small, "found", {}}};
  if (!measure(lookups)) return 1;
  std::printf("\n%d lookups spread through the same file: best %.1f ms, median %.1f ms, "
              "%.1f us per lookup, %ld found\n",
              kLookups, best_of(lookups[0]) * 1e3, median_of(lookups[0]) * 1e3,
              best_of(lookups[0]) * 1e6 / kLookups, lookups[0].samples.back().count);

  std::printf("\nPeak RSS of ini_next_entry's scan: %ld KiB for the %.0f MB file, "
              "%ld KiB for the %.0f MB file\n",
              peak_of(small_rows[1]), file_size(small) / 1e6, peak_of(rows[2]),
              file_size(large) / 1e6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "generate") == 0)
    return generate(argv[2], std::atol(argv[3]));
  if (argc == 4 && std::strcmp(argv[1], "run") == 0) return run(argv[2], argv[3]);
  std::fprintf(stderr, "usage: reader_bench generate FILE MEGABYTES | run LARGE SMALL\n");
  return 2;
}
