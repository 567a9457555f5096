// Setting one key near the end of a large INI file, and importing legacy
// files of growing size. Every contender runs as a process of its own on a
// fresh, synced copy of the same file, pinned to one processor; the rounds
// are interleaved (each round runs every contender once, in turn), so that a
// machine that gets busier or quieter moves all of them alike. The figures
// are medians of wall time, their ratio to the floor, and the children's
// peak resident memory.
//
//   writer_bench generate FILE MEGABYTES
//   writer_bench run TOOLS_DIR DATA_DIR MEGABYTES...
//   writer_bench import TOOLS_DIR DATA_DIR KEYS...
//
// run: ini_write_key beside the copy floor (writer_bench_copy: copy to a
// temporary file beside the file, fsync, rename, fsync the folder, no
// parsing), a plain fgets loop, git config, crudini and unixODBC, in
// DATA_DIR and again in WRITER_BENCH_TMPFS when that names a folder.
// import: our odbcimport on legacy files of KEYS keys into an empty current
// file, the first size being the base of the scaling ratios, and one
// ini_write_key on the file the largest import left.
//
// TOOLS_DIR holds writer_bench_set, writer_bench_copy, writer_bench_fgets,
// writer_bench_odbc and odbcimport. WRITER_BENCH_BASELINE names another
// TOOLS_DIR, a build of an earlier commit, whose writer_bench_set and
// odbcimport then run beside ours as "(baseline)". WRITER_BENCH_ROUNDS sets
// the rounds (default 7, 5 from 50 MB on); WRITER_BENCH_SKIP names peers to
// leave out by their first word ("crudini,git"); WRITER_BENCH_CPU the
// processor (default: the last one this process may use).
#include <fcntl.h>
#include <limits.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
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
    for (int key = 0; key < 20; ++key)
      written += fprintf(out, "k%02d = value %ld.%d of the sample\n", key, section, key);
  }
  fprintf(out, "[%s]\n", kSection);
  for (int key = 0; key < 20; ++key) fprintf(out, "k%02d = tail value %d\n", key, key);
  return fclose(out) == 0;
}

// A legacy preference file of `keys` keys, ten to a data source, as the
// migration finds them.
bool generate_legacy(const std::string& path, long keys) {
  FILE* out = fopen(path.c_str(), "we");
  if (out == nullptr) return false;
  for (long key = 0; key < keys; ++key) {
    if (key % 10 == 0) fprintf(out, "%s[Data Source %05ld]\n", key == 0 ? "" : "\n", key / 10);
    fprintf(out, "Option%02ld = value %ld of the legacy file\n", key % 10, key);
  }
  return fclose(out) == 0;
}

// Where unixODBC, git and crudini look for their own files: under the data
// folder, so that a stray write can never reach the host's.
std::string g_private_home;

bench::Run run_child(const std::vector<std::string>& argv) {
  return bench::run_child(argv, {{"HOME", g_private_home},
                                 {"GIT_CONFIG_NOSYSTEM", "1"},
                                 {"ODBCSYSINI", g_private_home},
                                 {"ODBCINI", g_private_home + "/odbc.ini"}});
}

enum class Role { floor, ours, baseline, peer };

struct Contender {
  const char* name;
  Role role;
  bool writes;
  std::vector<std::string> (*argv)(const std::string& tools, const std::string& file);
};

const Contender kSetters[] = {
    {"copy floor", Role::floor, false,
     [](const std::string& tools, const std::string& file) -> std::vector<std::string> {
       return {tools + "/writer_bench_copy", file};
     }},
    {"ini_write_key", Role::ours, true,
     [](const std::string& tools, const std::string& file) -> std::vector<std::string> {
       return {tools + "/writer_bench_set", kSection, kKey, kValue, file};
     }},
    {"ini_write_key (baseline)", Role::baseline, true,
     [](const std::string& tools, const std::string& file) -> std::vector<std::string> {
       return {tools + "/writer_bench_set", kSection, kKey, kValue, file};
     }},
    {"fgets loop", Role::peer, false,
     [](const std::string& tools, const std::string& file) -> std::vector<std::string> {
       return {tools + "/writer_bench_fgets", file};
     }},
    {"git config --file", Role::peer, true,
     [](const std::string&, const std::string& file) -> std::vector<std::string> {
       return {"git", "config", "--file", file, std::string(kSection) + "." + kKey, kValue};
     }},
    {"crudini --set", Role::peer, true,
     [](const std::string&, const std::string& file) -> std::vector<std::string> {
       return {"crudini", "--set", file, kSection, kKey, kValue};
     }},
    {"SQLWritePrivateProfileString", Role::peer, true,
     [](const std::string& tools, const std::string& file) -> std::vector<std::string> {
       return {tools + "/writer_bench_odbc", kSection, kKey, kValue, file};
     }},
};

std::string g_tools;
std::string g_baseline;  // empty: no baseline build

bool skipped(const Contender& contender) {
  if (contender.role == Role::baseline) return g_baseline.empty();
  const char* skip = getenv("WRITER_BENCH_SKIP");
  if (skip == nullptr || contender.role != Role::peer) return false;
  const std::string first(contender.name, strcspn(contender.name, " "));
  return strstr(skip, first.c_str()) != nullptr;
}

const std::string& tools_for(Role role) { return role == Role::baseline ? g_baseline : g_tools; }

int rounds_for(long megabytes) {
  if (const char* rounds = getenv("WRITER_BENCH_ROUNDS")) return std::max(1, atoi(rounds));
  return megabytes >= 50 ? 5 : 7;
}

// Times and the largest peak memory of one contender over the rounds.
struct Series {
  std::vector<double> ms;
  long peak_kb = 0;
  bool ok = true;

  void add(const bench::Run& run, bool checked) {
    ms.push_back(run.ms);
    peak_kb = std::max(peak_kb, run.peak_kb);
    ok = ok && run.ok && checked;
  }
  double median() const {
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[sorted.size() / 2];
  }
};

void print_row(const char* where, const char* what, const char* name, const Series& series,
               double floor_ms) {
  const double median = series.median();
  printf("%-6s %-10s %-30s %10.1f ms %8.2fx %9.1f MB  %s\n", where, what, name, median,
         floor_ms > 0 ? median / floor_ms : 0.0, series.peak_kb / 1024.0,
         series.ok ? "ok" : "FAILED");
}

bool measure_setters(const std::string& data, const char* where, const std::string& base,
                     long megabytes) {
  const std::string work = data + "/writer-work.ini";
  constexpr size_t kCount = sizeof kSetters / sizeof kSetters[0];
  std::vector<Series> series(kCount);
  for (int round = 0; round < rounds_for(megabytes); ++round) {
    for (size_t i = 0; i < kCount; ++i) {
      const Contender& contender = kSetters[i];
      if (skipped(contender)) continue;
      if (!bench::copy_synced(base, work)) return false;
      const bench::Run run = run_child(contender.argv(tools_for(contender.role), work));
      series[i].add(run, !contender.writes || bench::holds_new_value(work, "[tail]", kValue));
    }
  }
  unlink(work.c_str());
  const std::string size = std::to_string(megabytes) + " MB";
  const double floor_ms = series[0].median();
  for (size_t i = 0; i < kCount; ++i) {
    if (!skipped(kSetters[i]))
      print_row(where, size.c_str(), kSetters[i].name, series[i], floor_ms);
  }
  fflush(stdout);
  return true;
}

bool measure_writer(const std::string& data, const std::string& tmpfs, long megabytes) {
  const std::string base = data + "/writer-" + std::to_string(megabytes) + "mb.ini";
  struct stat info;
  if (stat(base.c_str(), &info) != 0 && !generate(base, megabytes)) return false;
  if (!measure_setters(data, "disk", base, megabytes)) return false;
  if (tmpfs.empty()) return true;
  // The same file, read from and written to memory only.
  const std::string in_memory = tmpfs + "/writer-base.ini";
  const bool ok =
      bench::copy_synced(base, in_memory) && measure_setters(tmpfs, "tmpfs", in_memory, megabytes);
  unlink(in_memory.c_str());
  return ok;
}

// The import's rows: each size imported into an empty current file, ours
// and the baseline's in turn, and one key set on what the largest left.
bool measure_import(const std::string& data, const std::vector<long>& sizes) {
  const std::string current = data + "/import-odbc.ini";
  const std::string empty = data + "/import-empty.ini";
  FILE* made = fopen(empty.c_str(), "we");
  if (made == nullptr || fclose(made) != 0) return false;
  std::vector<std::string> legacy;
  for (long keys : sizes) {
    legacy.push_back(data + "/import-" + std::to_string(keys) + ".preference");
    if (!generate_legacy(legacy.back(), keys)) return false;
  }
  const bool with_baseline = !g_baseline.empty();
  std::vector<Series> ours(sizes.size()), theirs(sizes.size());
  Series set_after;
  for (int round = 0; round < rounds_for(0); ++round) {
    for (size_t i = 0; i < sizes.size(); ++i) {
      // Ours last, so that the file left behind is ours.
      for (int side = with_baseline ? 1 : 0; side >= 0; --side) {
        if (!bench::copy_synced(empty, current)) return false;
        const std::string& tools = side == 0 ? g_tools : g_baseline;
        const bench::Run run =
            run_child({tools + "/odbcimport", "-input", legacy[i], "-output", current});
        const std::string last =
            "[Data Source " + std::to_string((sizes[i] - 1) / 10 + 100000).substr(1) + "]";
        (side == 0 ? ours : theirs)[i].add(run,
                                           bench::holds_new_value(current, last.c_str(), "legacy"));
      }
    }
    // The file the largest import of ours left, set once more.
    const bench::Run run = run_child(
        {g_tools + "/writer_bench_set", "Data Source 00000", "Option00", kValue, current});
    set_after.add(run, true);
  }
  for (size_t i = 0; i < sizes.size(); ++i) {
    const std::string keys = std::to_string(sizes[i]) + " keys";
    print_row("import", keys.c_str(), "odbcimport", ours[i], ours[0].median());
    if (with_baseline)
      print_row("import", keys.c_str(), "odbcimport (baseline)", theirs[i], theirs[0].median());
  }
  const std::string keys = std::to_string(sizes.back()) + " keys";
  print_row("import", keys.c_str(), "ini_write_key on the result", set_after, set_after.median());
  printf(
      "import: %ld keys take %.2fx the time of %ld, and %.2fx one ini_write_key on the file they "
      "leave\n",
      sizes.back(), ours.back().median() / ours[0].median(), sizes[0],
      ours.back().median() / set_after.median());
  unlink(current.c_str());
  unlink(empty.c_str());
  for (const std::string& file : legacy) unlink(file.c_str());
  return true;
}

// Children inherit the processor, so every contender runs on the same one
// and none of them gains from moving between caches.
int pin_to_one_processor() {
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return -1;
  int cpu = -1;
  if (const char* chosen = getenv("WRITER_BENCH_CPU")) {
    cpu = atoi(chosen);
  } else {
    for (int i = 0; i < CPU_SETSIZE; ++i) {
      if (CPU_ISSET(i, &allowed)) cpu = i;
    }
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return sched_setaffinity(0, sizeof one, &one) == 0 ? cpu : -1;
}

bool absolute(const char* path, std::string& out) {
  char resolved[PATH_MAX];
  if (realpath(path, resolved) == nullptr) return false;
  out = resolved;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "generate") == 0)
    return generate(argv[2], atol(argv[3])) ? 0 : 1;
  const bool run = argc >= 5 && strcmp(argv[1], "run") == 0;
  const bool import = argc >= 5 && strcmp(argv[1], "import") == 0;
  if (!run && !import) {
    fputs(
        "usage: writer_bench generate FILE MB | writer_bench run TOOLS_DIR DATA_DIR MB... |\n"
        "       writer_bench import TOOLS_DIR DATA_DIR KEYS...\n",
        stderr);
    return 2;
  }
  // unixODBC takes a name that is not absolute as relative to its own
  // folders, so every path handed out is made absolute first.
  std::string data;
  if (!absolute(argv[2], g_tools) || !absolute(argv[3], data)) {
    fputs("writer_bench: TOOLS_DIR and DATA_DIR must exist\n", stderr);
    return 1;
  }
  if (const char* baseline = getenv("WRITER_BENCH_BASELINE");
      baseline != nullptr && *baseline != '\0') {
    if (!absolute(baseline, g_baseline)) {
      fputs("writer_bench: WRITER_BENCH_BASELINE must name a folder\n", stderr);
      return 1;
    }
  }
  std::string tmpfs;
  if (const char* memory = getenv("WRITER_BENCH_TMPFS"); memory != nullptr && *memory != '\0') {
    if (!absolute(memory, tmpfs)) {
      fputs("writer_bench: WRITER_BENCH_TMPFS must name a folder\n", stderr);
      return 1;
    }
  }
  g_private_home = data + "/home";
  mkdir(g_private_home.c_str(), 0755);
  const int cpu = pin_to_one_processor();
  printf(
      "pinned to processor %d; medians of interleaved rounds; x: times the first row of the "
      "block\n",
      cpu);
  printf("%-6s %-10s %-30s %13s %9s %12s\n", "where", "size", "contender", "median", "x",
         "peak memory");
  if (import) {
    std::vector<long> sizes;
    for (int i = 4; i < argc; ++i) sizes.push_back(atol(argv[i]));
    return measure_import(data, sizes) ? 0 : 1;
  }
  for (int i = 4; i < argc; ++i) {
    if (!measure_writer(data, tmpfs, atol(argv[i]))) {
      fprintf(stderr, "writer_bench: cannot prepare the %s MB file\n", argv[i]);
      return 1;
    }
  }
  return 0;
}
