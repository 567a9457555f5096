// zephrane-odbc-check on a machine with 100 ordinary accounts and 1,000 data
// sources of the package's drivers (500 system ones, 5 in each home), run
// with --all-accounts --json as a whole process, the way an inventory tool
// runs it. The machine is a sandbox root (tests/sandbox/enter), so the
// check reads its fixed absolute paths there and never the host's.
//
//   check_bench STAGE_DIR ENTER_SCRIPT SCRATCH_DIR [RUNS]    as root
//   check_bench --lay-out SCRATCH_DIR                        the machine alone
//
// It lays out the root, then runs itself inside it with --inside, where it
// times the runs and prints the least, the median and the most.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "child_runs.h"

namespace {

namespace fs = std::filesystem;

constexpr int kAccounts = 100;
constexpr int kSystemDataSources = 500;
constexpr int kDataSourcesPerHome = 5;
constexpr const char* kAnsi = "Halvoren Zephrane ODBC Driver";
constexpr const char* kUnicode = "Halvoren Zephrane ODBC Driver (Unicode)";

std::string library(const char* driver, const char* file) {
  return std::string("/Library/ODBC/") + driver + ".bundle/Contents/MacOS/" + file;
}

void write(const std::string& path, const std::string& text, uid_t uid = 0, gid_t gid = 0,
           mode_t mode = 0644) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  (void)::chmod(path.c_str(), mode);
  (void)::chown(path.c_str(), uid, gid);
}

// `count` data sources, alternately of either driver, each pointing at its library.
std::string data_sources(const std::string& prefix, int count) {
  std::string listing = "[ODBC Data Sources]\n", sections;
  for (int i = 0; i < count; ++i) {
    const bool ansi = i % 2 == 0;
    const std::string name = prefix + std::to_string(i);
    listing += name + " = " + (ansi ? kAnsi : kUnicode) + "\n";
    sections += "\n[" + name + "]\nDriver = " +
                (ansi ? library(kAnsi, "zephodbc_r.so") : library(kUnicode, "zephodbcu_r.so")) +
                "\nDatabase = /srv/" + name + ".db\nDescription = benchmark data source\n";
  }
  return listing + sections;
}

void lay_out(const std::string& root) {
  fs::remove_all(root);
  std::string passwd = "root:x:0:0::/var/root:/bin/sh\n";
  for (int i = 0; i < kAccounts; ++i) {
    const std::string name = "user" + std::to_string(i);
    const uid_t uid = uid_t(1000 + i);
    const std::string home = "/Users/" + name;
    passwd += name + ":x:" + std::to_string(uid) + ":20::" + home + ":/bin/sh\n";
    write(root + home + "/Library/ODBC/odbc.ini",
          data_sources(name + " source ", kDataSourcesPerHome), uid, 20);
    for (const char* folder : {"", "/Library", "/Library/ODBC"}) {
      (void)::chown((root + home + folder).c_str(), uid, 20);
    }
  }
  write(root + "/.sandbox/etc/passwd", passwd);
  write(root + "/.sandbox/etc/group", "wheel:x:0:root\nstaff:x:20:\nadmin:x:80:root\n");
  write(root + "/.sandbox/etc/nsswitch.conf", "passwd: files\ngroup: files\nhosts: files\n");
  fs::create_directories(root + "/var/root/Library");
  std::string registry;
  for (const char* driver : {kAnsi, kUnicode}) {
    registry += std::string("[") + driver + "]\nDriver = " +
                library(driver, driver == kAnsi ? "zephodbc_r.so" : "zephodbcu_r.so") +
                "\nSetup = " + library(driver, driver) + "\nUsageCount = 1\n\n";
  }
  write(root + "/Library/ODBC/odbcinst.ini", registry, 0, 80, 0664);
  write(root + "/Library/ODBC/odbc.ini", data_sources("system source ", kSystemDataSources), 0, 80,
        0664);
  // A library of this machine at each path: this program's own first bytes.
  std::ifstream self("/proc/self/exe", std::ios::binary);
  std::string header(4096, '\0');
  self.read(header.data(), std::streamsize(header.size()));
  for (const char* driver : {kAnsi, kUnicode}) {
    write(root + library(driver, driver == kAnsi ? "zephodbc_r.so" : "zephodbcu_r.so"), header);
    write(root + library(driver, driver), header);
  }
}

int time_runs(int runs) {
  const std::vector<std::string> argv{"/opt/zephrane/bin/zephrane-odbc-check", "--all-accounts",
                                      "--json"};
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const bench::Run run = bench::run_child(argv, {});
    if (!run.ok) {
      std::fprintf(stderr, "check_bench: the check did not report a healthy machine\n");
      return 1;
    }
    times.push_back(run.ms);
  }
  std::sort(times.begin(), times.end());
  std::printf(
      "zephrane-odbc-check --all-accounts --json, %d accounts, %d data sources, %d runs:\n"
      "  least %.2f ms, median %.2f ms, most %.2f ms (goal: under 50 ms)\n",
      kAccounts, kSystemDataSources + kAccounts * kDataSourcesPerHome, runs, times.front(),
      times[times.size() / 2], times.back());
  return times[times.size() / 2] < 50.0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--inside") return time_runs(std::atoi(argv[2]));
  // The machine alone, kept, for a look with a profiler.
  if (argc == 3 && std::string(argv[1]) == "--lay-out") {
    lay_out(std::string(argv[2]) + "/root");
    return 0;
  }
  if (argc < 4 || argc > 5) {
    std::fprintf(stderr, "usage: check_bench STAGE_DIR ENTER_SCRIPT SCRATCH_DIR [RUNS]\n");
    return 2;
  }
  const std::string stage = argv[1], enter = argv[2], root = std::string(argv[3]) + "/root";
  const std::string runs = argc == 5 ? argv[4] : "50";
  lay_out(root);
  const std::string bench_dir = fs::canonical("/proc/self/exe").parent_path().string();
  const std::string command = "'" + enter + "' '" + root + "' --bind '" + stage +
                              ":/opt/zephrane' --bind '" + bench_dir + ":/opt/bench' -- " +
                              "/opt/bench/check_bench --inside " + runs;
  const int status = std::system(command.c_str());
  fs::remove_all(root);
  return status == 0 ? 0 : 1;
}
