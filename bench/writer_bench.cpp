// Setting one key near the end of a large INI file: this library's writer
// beside git config, crudini, unixODBC's SQLWritePrivateProfileString and a
// plain fgets loop over the same file, the floor for any rewrite that
// streams. Every contender runs as a process of its own on a fresh, synced
// copy of the same file; the figures are the median wall time of the call
// and the child's peak resident memory.
//
//   writer_bench generate FILE MEGABYTES
//   writer_bench run TOOLS_DIR DATA_DIR MEGABYTES...
//
// TOOLS_DIR holds writer_bench_set, writer_bench_fgets and writer_bench_odbc.
// WRITER_BENCH_REPS sets the runs per figure (default 5, 3 from 50 MB on).
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_runs.h"

namespace {

constexpr const char* kSection = "tail";
constexpr const char* kKey = "k10";
constexpr const char* kValue = "bench-value";

bool generate(const std::string& path, long megabytes) {
  FILE* out = fopen(path.c_str(), "we");
  if (out == nullptr) return false;
  const long target = megabytes * 1024 * 1024;
  long written = 0;
  for (long section = 0; written < target; ++section) {
    written += fprintf(out, "[s%07ld]\n", section);
    for (int key = 0; key < 20; ++key) written += fprintf(out, "k%02d = value %ld.%d of the sample\n", key, section, key);
  }
  fprintf(out, "[%s]\n", kSection);
  for (int key = 0; key < 20; ++key) fprintf(out, "k%02d = tail value %d\n", key, key);
  return fclose(out) == 0;
}



// Where unixODBC looks for its own files: under the data folder, so that a
// stray write can never reach the host's ~/.odbc.ini or /etc.
std::string g_private_home;

bench::Run run_child(const std::vector<std::string>& argv) {
  return bench::run_child(argv, {{"HOME", g_private_home},
                                 {"ODBCSYSINI", g_private_home},
                                 {"ODBCINI", g_private_home + "/odbc.ini"}});
}


struct Contender {
  const char* name;
  bool writes;
  std::vector<std::string> (*argv)(const std::string& tools, const std::string& file);
};

const Contender kContenders[] = {
    {"fgets loop (floor)", false,
     [](const std::string& tools, const std::string& file) -> std::vector<std::string> {
       return {tools + "/writer_bench_fgets", file};
     }},
    {"ini_write_key", true,
     [](const std::string& tools, const std::string& file) -> std::vector<std::string> {
       return {tools + "/writer_bench_set", kSection, kKey, kValue, file};
     }},
    {"git config --file", true,
     [](const std::string&, const std::string& file) -> std::vector<std::string> {
       return {"git", "config", "--file", file, std::string(kSection) + "." + kKey, kValue};
     }},
    {"crudini --set", true,
     [](const std::string&, const std::string& file) -> std::vector<std::string> {
       return {"crudini", "--set", file, kSection, kKey, kValue};
     }},
    {"SQLWritePrivateProfileString", true,
     [](const std::string& tools, const std::string& file) -> std::vector<std::string> {
       return {tools + "/writer_bench_odbc", kSection, kKey, kValue, file};
     }},
};

int reps_for(long megabytes) {
  if (const char* reps = getenv("WRITER_BENCH_REPS")) return std::max(1, atoi(reps));
  return megabytes >= 50 ? 3 : 5;
}

bool measure(const std::string& tools, const std::string& data, long megabytes) {
  const std::string base = data + "/writer-" + std::to_string(megabytes) + "mb.ini";
  struct stat info;
  if (stat(base.c_str(), &info) != 0 && !generate(base, megabytes)) return false;
  const std::string work = data + "/writer-work.ini";
  double floor_ms = 0;
  for (const Contender& contender : kContenders) {
    std::vector<double> times;
    long peak_kb = 0;
    bool ok = true;
    for (int rep = 0; rep < reps_for(megabytes); ++rep) {
      if (!bench::copy_synced(base, work)) return false;
      const bench::Run run = run_child(contender.argv(tools, work));
      ok = ok && run.ok &&
           (!contender.writes || bench::holds_new_value(work, "[tail]", kValue));
      times.push_back(run.ms);
      peak_kb = std::max(peak_kb, run.peak_kb);
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    if (!contender.writes) floor_ms = median;
    printf("%5ld MB  %-30s %10.1f ms %8.1fx %10.1f MB  %s\n", megabytes, contender.name, median,
           floor_ms > 0 ? median / floor_ms : 0.0, peak_kb / 1024.0, ok ? "ok" : "FAILED");
    fflush(stdout);
  }
  unlink(work.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "generate") == 0) return generate(argv[2], atol(argv[3])) ? 0 : 1;
  if (argc < 5 || strcmp(argv[1], "run") != 0) {
    fputs("usage: writer_bench generate FILE MB | writer_bench run TOOLS_DIR DATA_DIR MB...\n", stderr);
    return 2;
  }
  // unixODBC takes a name that is not absolute as relative to its own
  // folders, so every path handed out is made absolute first.
  char tools[PATH_MAX], data[PATH_MAX];
  if (realpath(argv[2], tools) == nullptr || realpath(argv[3], data) == nullptr) {
    fputs("writer_bench: TOOLS_DIR and DATA_DIR must exist\n", stderr);
    return 1;
  }
  g_private_home = std::string(data) + "/home";
  mkdir(g_private_home.c_str(), 0755);
  printf("%8s  %-30s %13s %9s %13s\n", "file", "contender", "median", "vs floor", "peak memory");
  for (int i = 4; i < argc; ++i) {
    if (!measure(tools, data, atol(argv[i]))) {
      fprintf(stderr, "writer_bench: cannot prepare the %s MB file\n", argv[i]);
      return 1;
    }
  }
  return 0;
}
