// The inifile tool against the tools scripts use today: one key set near the
// end of a large file with inifile set, git config --file and crudini --set,
// and the same key read with inifile get, git config --get and crudini
// --get. Each contender is a whole process, run on a fresh, synced copy of
// the same file; beside them stand a plain fgets loop over the file, the
// floor for any tool that reads it all, and the library's own call, which
// inifile set wraps. Figures are the median wall time and the child's peak
// resident memory; the ratios follow in one table.
//
//   tool_bench TOOLS_DIR DATA_DIR MEGABYTES...
//
// TOOLS_DIR holds inifile, writer_bench (which generates the files),
// writer_bench_set and writer_bench_fgets. TOOL_BENCH_REPS sets the runs per
// figure (default 5, 3 from 50 MB on); TOOL_BENCH_SKIP names contenders to
// leave out, by their first word ("crudini").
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

// The generator's last section and one of its keys, so that every tool must
// read the whole file first.
constexpr const char* kSection = "tail";
constexpr const char* kKey = "k10";
constexpr const char* kValue = "bench-value";

std::string g_home;  // git and crudini see this HOME, never the real one

bench::Run run_child(const std::vector<std::string>& argv) {
  return bench::run_child(argv, {{"HOME", g_home}, {"GIT_CONFIG_NOSYSTEM", "1"}});
}

enum class Role { floor, library, ours, peer };

struct Contender {
  const char* name;
  Role role;
  bool writes;
  std::vector<std::string> (*argv)(const std::string& tools, const std::string& file);
};

const std::string kDotted = std::string(kSection) + "." + kKey;

const Contender kSetters[] = {
    {"fgets loop (floor)", Role::floor, false,
     [](const std::string& tools, const std::string& file) -> std::vector<std::string> {
       return {tools + "/writer_bench_fgets", file};
     }},
    {"ini_write_key (library)", Role::library, true,
     [](const std::string& tools, const std::string& file) -> std::vector<std::string> {
       return {tools + "/writer_bench_set", kSection, kKey, kValue, file};
     }},
    {"inifile set", Role::ours, true,
     [](const std::string& tools, const std::string& file) -> std::vector<std::string> {
       return {tools + "/inifile", "set", file, kSection, kKey, kValue};
     }},
    {"git config --file", Role::peer, true,
     [](const std::string&, const std::string& file) -> std::vector<std::string> {
       return {"git", "config", "--file", file, kDotted, kValue};
     }},
    {"crudini --set", Role::peer, true,
     [](const std::string&, const std::string& file) -> std::vector<std::string> {
       return {"crudini", "--set", file, kSection, kKey, kValue};
     }},
};

const Contender kGetters[] = {
    {"fgets loop (floor)", Role::floor, false,
     [](const std::string& tools, const std::string& file) -> std::vector<std::string> {
       return {tools + "/writer_bench_fgets", file};
     }},
    {"inifile get", Role::ours, false,
     [](const std::string& tools, const std::string& file) -> std::vector<std::string> {
       return {tools + "/inifile", "get", file, kSection, kKey};
     }},
    {"git config --get", Role::peer, false,
     [](const std::string&, const std::string& file) -> std::vector<std::string> {
       return {"git", "config", "--file", file, "--get", kDotted};
     }},
    {"crudini --get", Role::peer, false,
     [](const std::string&, const std::string& file) -> std::vector<std::string> {
       return {"crudini", "--get", file, kSection, kKey};
     }},
};

int reps_for(long megabytes) {
  if (const char* reps = getenv("TOOL_BENCH_REPS")) return std::max(1, atoi(reps));
  return megabytes >= 50 ? 3 : 5;
}

bool skipped(const Contender& contender) {
  const char* skip = getenv("TOOL_BENCH_SKIP");
  if (skip == nullptr || contender.role != Role::peer) return false;
  const std::string first(contender.name, strcspn(contender.name, " "));
  return strstr(skip, first.c_str()) != nullptr;
}

struct Figure {
  double ms = 0;
  long peak_kb = 0;
  bool ok = false;
};

Figure measure_one(const Contender& contender, const std::string& tools, const std::string& base,
                   const std::string& work, long megabytes) {
  std::vector<double> times;
  Figure figure;
  figure.ok = true;
  for (int rep = 0; rep < reps_for(megabytes); ++rep) {
    if (!bench::copy_synced(base, work)) return {};
    const bench::Run run = run_child(contender.argv(tools, work));
    figure.ok = figure.ok && run.ok &&
                (!contender.writes || bench::holds_new_value(work, "[tail]", kValue));
    times.push_back(run.ms);
    figure.peak_kb = std::max(figure.peak_kb, run.peak_kb);
  }
  std::sort(times.begin(), times.end());
  figure.ms = times[times.size() / 2];
  return figure;
}

// One block of the table: each contender's time, its multiple of the floor
// and of the library call, how many times slower than ours it is, and its
// peak memory.
void measure_block(const char* what, const Contender* contenders, size_t count,
                   const std::string& tools, const std::string& base, const std::string& work,
                   long megabytes) {
  std::vector<Figure> figures(count);
  double floor_ms = 0, library_ms = 0, ours_ms = 0;
  for (size_t i = 0; i < count; ++i) {
    if (skipped(contenders[i])) continue;
    figures[i] = measure_one(contenders[i], tools, base, work, megabytes);
    if (contenders[i].role == Role::floor) floor_ms = figures[i].ms;
    if (contenders[i].role == Role::library) library_ms = figures[i].ms;
    if (contenders[i].role == Role::ours) ours_ms = figures[i].ms;
  }
  for (size_t i = 0; i < count; ++i) {
    const Figure& f = figures[i];
    if (skipped(contenders[i])) {
      printf("%4s %5ld MB  %-24s  (skipped)\n", what, megabytes, contenders[i].name);
      continue;
    }
    char vs_library[32] = "";
    if (library_ms > 0 && contenders[i].role != Role::floor) {
      snprintf(vs_library, sizeof vs_library, "%.2fx", f.ms / library_ms);
    }
    char vs_ours[32] = "";
    if (ours_ms > 0 && contenders[i].role == Role::peer)
      snprintf(vs_ours, sizeof vs_ours, "%.1fx", f.ms / ours_ms);
    printf("%4s %5ld MB  %-24s %10.1f ms %9.1fx %9s %9s %9.1f MB  %s\n", what, megabytes,
           contenders[i].name, f.ms, floor_ms > 0 ? f.ms / floor_ms : 0.0, vs_library, vs_ours,
           f.peak_kb / 1024.0, f.ok ? "ok" : "FAILED");
    fflush(stdout);
  }
}

bool measure(const std::string& tools, const std::string& data, long megabytes) {
  const std::string base = data + "/tool-" + std::to_string(megabytes) + "mb.ini";
  struct stat info;
  if (stat(base.c_str(), &info) != 0) {
    const bench::Run made =
        run_child({tools + "/writer_bench", "generate", base, std::to_string(megabytes)});
    if (!made.ok || stat(base.c_str(), &info) != 0) return false;
  }
  const std::string work = data + "/tool-work.ini";
  printf("%5ld MB file: %lld bytes\n", megabytes, static_cast<long long>(info.st_size));
  measure_block("set", kSetters, sizeof kSetters / sizeof kSetters[0], tools, base, work,
                megabytes);
  measure_block("get", kGetters, sizeof kGetters / sizeof kGetters[0], tools, base, work,
                megabytes);
  unlink(work.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    fputs("usage: tool_bench TOOLS_DIR DATA_DIR MEGABYTES...\n", stderr);
    return 2;
  }
  char tools[PATH_MAX], data[PATH_MAX];
  if (realpath(argv[1], tools) == nullptr || realpath(argv[2], data) == nullptr) {
    fputs("tool_bench: TOOLS_DIR and DATA_DIR must exist\n", stderr);
    return 1;
  }
  g_home = std::string(data) + "/home";
  mkdir(g_home.c_str(), 0755);
  printf("%4s %8s  %-24s %13s %10s %9s %9s %12s\n", "", "file", "contender", "median", "x floor",
         "x library", "x ours", "peak memory");
  for (int i = 3; i < argc; ++i) {
    if (!measure(tools, data, atol(argv[i]))) {
      fprintf(stderr, "tool_bench: cannot prepare the %s MB file\n", argv[i]);
      return 1;
    }
  }
  return 0;
}
