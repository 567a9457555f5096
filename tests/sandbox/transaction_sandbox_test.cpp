// The setup and the removal as installed, against both driver managers, in a
// system where another vendor was there first: a driver with six keys and
// comments, one value of 1,500 bytes, two data sources, and data sources of
// root's own. Whatever happens to a run (killed before any system call, a
// failing write, open, sync or rename, a full disk, seven other runs at
// once), nothing of the vendor's is lost or changed, our entries end as one
// run leaves them or not at all, and "OK" comes only when they are there.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "expected_drivers.h"
#include "inifile/inifile.h"
#include "sandbox.h"

namespace {

using sandbox::Manager;
using sandbox::RunOptions;
using sandbox::RunResult;
using sandbox::Sandbox;
using Strings = std::vector<std::string>;

using expected::kAnsi;
using expected::kAnsiLibrary;
using expected::kUnicode;
using expected::kUnicodeLibrary;

constexpr const char* kSetup = "/opt/zephrane/bin/zephrane-odbc-setup";
constexpr const char* kRemove = "/opt/zephrane/bin/zephrane-odbc-remove";
constexpr const char* kRegistry = "/Library/ODBC/odbcinst.ini";
constexpr const char* kSources = "/Library/ODBC/odbc.ini";
const std::string kRootSources = std::string(sandbox::kRootHome) + "/Library/ODBC/odbc.ini";
const std::string kLongValue = std::string(1500, 'q') + "=end";

// A file as our reader sees it: section -> key -> value.
using Parsed = std::map<std::string, std::map<std::string, std::string>>;

Parsed parse(const Sandbox& box, const std::string& inside) {
  Parsed parsed;
  IniFile* ini = nullptr;
  if (ini_open(&ini, box.host(inside).c_str()) != 0) return parsed;
  while (ini_next_entry(ini) == 0) {
    if ((ini->state & INI_KIND_MASK) == INI_ENTRY_KEYVALUE && ini->section != nullptr) {
      parsed[ini->section].emplace(ini->key, ini->value);
    }
  }
  ini_close(ini);
  return parsed;
}

// The vendor's lines, as an administrator wrote them, in every file.
std::string vendor_registry(bool lists_drivers) {
  return std::string(lists_drivers ? "[ODBC Drivers]\nAcme = Installed\n\n" : "") +
         "; Acme's drivers, installed by its own package\n"
         "[Acme]\n"
         "Description = Acme ODBC\n"
         "Driver = /opt/acme/lib/acmeodbc.so\n"
         "Setup = /opt/acme/lib/acmesetup.so\n"
         "; keep the pool small\n"
         "CPTimeout = 60\n"
         "FileUsage = 1\n"
         "InitSQL = " +
         kLongValue + "\n";
}
const std::string kVendorSources =
    "[ODBC Data Sources]\nAcme Sales = Acme\nAcme Reports = Acme\n\n"
    "; the sales team's\n"
    "[Acme Sales]\nDriver = Acme\nServer = sales.example\n\n"
    "[Acme Reports]\nDriver = Acme\nServer = reports.example ; the old one\n";
const std::string kRootsOwn =
    "[ODBC Data Sources]\nMine = Acme\nMy Ansi = Halvoren Zephrane ODBC Driver\n\n"
    "; root's own\n[Mine]\nDriver = Acme\n\n[My Ansi]\nDriver = /old/zephodbc_r.so\nPort = 7\n";

// Everything of the vendor's and of root's own, as parsed: what no run may
// change.
Parsed others(Parsed parsed) {
  for (const char* ours : {kAnsi, kUnicode, "Local Zephrane"}) {
    parsed.erase(ours);
    for (auto& [section, entries] : parsed) entries.erase(ours);
  }
  if (parsed.contains("My Ansi")) parsed["My Ansi"].erase("Driver");
  std::erase_if(parsed, [](const auto& section) { return section.second.empty(); });
  return parsed;
}

// The lines of a text that are not blank, in order.
Strings lines_of(const std::string& text) {
  Strings lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The lines of `before` that `after` does not hold in the same order.
Strings missing_lines(const std::string& before, const std::string& after) {
  const Strings kept = lines_of(after);
  Strings missing;
  auto at = kept.begin();
  for (const std::string& line : lines_of(before)) {
    const auto found = std::find(at, kept.end(), line);
    if (found == kept.end()) {
      missing.push_back(line);
    } else {
      at = found + 1;
    }
  }
  return missing;
}

// The installed tree under test: this build's, or, to measure another build
// against the same cases, the one ZEPHRANE_TRANSACTION_PROGRAMS names.
std::string program_dir() {
  const char* other = std::getenv("ZEPHRANE_TRANSACTION_PROGRAMS");
  return other != nullptr ? other : ZEPHRANE_STAGE_DIR;
}

class Transaction : public ::testing::TestWithParam<Manager> {
 protected:
  void SetUp() override {
    SANDBOX_REQUIRED();
    fresh("");
  }
  void fresh(const std::string& suffix) {
    box = std::make_unique<Sandbox>(sandbox::current_test_name() + suffix);
    box->make_dir("/Library/ODBC", 0775, 0, 80);
    box->write_file(kRegistry, vendor_registry(!unixodbc()), 0664, 0, 80);
    box->write_file(kSources, kVendorSources, 0664, 0, 80);
    box->make_dir(std::string(sandbox::kRootHome) + "/Library/ODBC");
    box->write_file(kRootSources, kRootsOwn);
    vendor_registry_before = others(parse(*box, kRegistry));
    vendor_sources_before = others(parse(*box, kSources));
    roots_own_before = others(parse(*box, kRootSources));
  }
  bool unixodbc() const { return !GetParam().hide_unixodbc; }
  RunOptions options() const {
    RunOptions chosen = sandbox::options_for(GetParam());
    chosen.binds = {program_dir() + ":/opt/zephrane"};
    return chosen;
  }
  // The program, under strace when `faults` asks for something of it.
  RunResult run(const char* program, const std::string& faults = "") const {
    Strings command;
    if (!faults.empty())
      command = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", faults};
    command.push_back(program);
    if (program == std::string(kSetup)) command.insert(command.end(), {"-postinstall", "/"});
    RunOptions how = options();
    // LeakSanitizer cannot work under a tracer and would add lines of its own.
    if (!faults.empty()) how.env.push_back("ASAN_OPTIONS=detect_leaks=0");
    return box->run(command, how);
  }

  // Nothing of the vendor's or root's own changed, by value, and the
  // vendor's comments and long value still there byte for byte.
  // What of the vendor's or root's own changed, by value, or of the
  // vendor's comments and long value byte for byte; "" when nothing did.
  std::string others_changed() const {
    std::string changed;
    if (others(parse(*box, kRegistry)) != vendor_registry_before)
      changed += " odbcinst.ini entries";
    if (others(parse(*box, kSources)) != vendor_sources_before) changed += " odbc.ini entries";
    if (others(parse(*box, kRootSources)) != roots_own_before) changed += " root's entries";
    const std::string registry = box->read_file(kRegistry);
    for (const std::string& line : Strings{"; Acme's drivers, installed by its own package",
                                           "; keep the pool small", "InitSQL = " + kLongValue}) {
      if (registry.find(line + "\n") == std::string::npos) changed += " " + line.substr(0, 24);
    }
    if (box->read_file(kSources).find("; the sales team's\n") == std::string::npos) {
      changed += " odbc.ini comment";
    }
    if (box->read_file(kRootSources).find("; root's own\n") == std::string::npos) {
      changed += " root's comment";
    }
    return changed;
  }
  void expect_others_kept() const { EXPECT_EQ(others_changed(), ""); }
  // Both drivers, "Local Zephrane" and root's data source of ours, as one
  // setup leaves them.
  void expect_ours_registered() const {
    const Parsed registry = parse(*box, kRegistry);
    ASSERT_TRUE(registry.contains(kAnsi) && registry.contains(kUnicode));
    EXPECT_EQ(registry.at(kAnsi).at("Driver"), kAnsiLibrary);
    EXPECT_EQ(registry.at(kUnicode).at("Driver"), kUnicodeLibrary);
    EXPECT_EQ(
        registry.at(kAnsi).at("Setup"),
        "/Library/ODBC/Halvoren Zephrane ODBC Driver.bundle/Contents/MacOS/" + std::string(kAnsi));
    if (!unixodbc()) {
      EXPECT_TRUE(registry.at("ODBC Drivers").contains(kAnsi));
      EXPECT_TRUE(registry.at("ODBC Drivers").contains(kUnicode));
    }
    const Parsed sources = parse(*box, kSources);
    ASSERT_TRUE(sources.contains("Local Zephrane"));
    EXPECT_EQ(sources.at("Local Zephrane").at("Driver"), kAnsiLibrary);
    EXPECT_EQ(parse(*box, kRootSources).at("My Ansi").at("Driver"), kAnsiLibrary);
  }
  // Whether every entry of ours one setup writes is there, as it writes it.
  bool ours_all_there() const {
    const Parsed registry = parse(*box, kRegistry);
    const Parsed sources = parse(*box, kSources);
    const Parsed roots = parse(*box, kRootSources);
    const auto value = [](const Parsed& p, const std::string& s, const std::string& k) {
      return p.contains(s) && p.at(s).contains(k) ? p.at(s).at(k) : std::string("(none)");
    };
    return value(registry, kAnsi, "Driver") == kAnsiLibrary &&
           value(registry, kUnicode, "Driver") == kUnicodeLibrary &&
           value(sources, "Local Zephrane", "Driver") == kAnsiLibrary &&
           value(roots, "My Ansi", "Driver") == kAnsiLibrary &&
           (unixodbc() || (value(registry, "ODBC Drivers", kAnsi) != "(none)" &&
                           value(registry, "ODBC Drivers", kUnicode) != "(none)"));
  }
  void expect_nothing_of_ours() const {
    for (const std::string& file : {std::string(kRegistry), std::string(kSources)}) {
      const Parsed parsed = parse(*box, file);
      for (const char* ours : {kAnsi, kUnicode, "Local Zephrane"}) {
        EXPECT_FALSE(parsed.contains(ours)) << file << " " << ours;
        for (const auto& [section, entries] : parsed) {
          EXPECT_FALSE(entries.contains(ours)) << file << " [" << section << "] " << ours;
        }
      }
    }
  }
  // The usage count both drivers share, 0 when neither is registered, -1
  // when they are apart (one without the other, or counted apart).
  int shared_count() const {
    const Parsed registry = parse(*box, kRegistry);
    if (registry.contains(kAnsi) != registry.contains(kUnicode)) return -1;
    if (!registry.contains(kAnsi)) return 0;
    if (!unixodbc()) return 1;
    const auto count_of = [&](const char* driver) {
      const auto& keys = registry.at(driver);
      return keys.contains("UsageCount") ? keys.at("UsageCount") : std::string();
    };
    if (count_of(kAnsi) != count_of(kUnicode)) return -1;
    return std::atoi(count_of(kAnsi).c_str());
  }
  // What a run may leave in the configuration folders: the files, the lock,
  // and nothing of a staging.
  void expect_no_leftovers() const {
    for (const std::string& folder :
         {std::string("/Library/ODBC"), std::string(sandbox::kRootHome) + "/Library/ODBC"}) {
      for (const auto& entry : std::filesystem::directory_iterator(box->host(folder))) {
        const std::string name = entry.path().filename();
        const bool known =
            name == "odbc.ini" || name == "odbcinst.ini" || name == ".zephrane-odbc.lock";
        // The INI writer's own temporary files are the writer's to clear.
        const bool writers = name.starts_with(".odbc") && name.ends_with(".tmp");
        EXPECT_TRUE(known || writers) << folder << "/" << name;
      }
    }
  }

  std::unique_ptr<Sandbox> box;
  Parsed vendor_registry_before, vendor_sources_before, roots_own_before;
};

// The syscalls a run makes, by name, as strace counts them.
std::map<std::string, int> syscall_counts(const Sandbox& box, const RunOptions& how,
                                          const Strings& command) {
  Strings traced{"/usr/bin/strace", "-f", "-c", "-o", "/tmp/counts"};
  traced.insert(traced.end(), command.begin(), command.end());
  RunOptions untracked_leaks = how;
  untracked_leaks.env.push_back("ASAN_OPTIONS=detect_leaks=0");
  (void)box.run(traced, untracked_leaks);
  std::map<std::string, int> counts;
  std::istringstream lines(box.read_file("/tmp/counts"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    Strings w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.size() >= 5 && w.back() != "total" && std::isdigit(static_cast<unsigned char>(w[3][0]))) {
      counts[w.back()] = std::atoi(w[3].c_str());
    }
  }
  return counts;
}

// Up to `wanted` points spread over 1..count, the last one always among them.
std::vector<int> sample(int count, int wanted) {
  std::vector<int> points;
  if (count <= 0) return points;
  for (int i = 1; i <= wanted; ++i) {
    const int point = std::max(1, count * i / wanted);
    if (points.empty() || points.back() != point) points.push_back(point);
  }
  return points;
}

// The calls that move a configuration file's bytes: opening, writing,
// syncing, renaming and removing, and the staging folder and lock.
const Strings kSwept{"openat", "write", "fsync", "renameat", "unlinkat", "mkdirat", "flock"};

int points_per_call() {
  const char* wanted = std::getenv("ZEPHRANE_SWEEP_POINTS");
  return wanted != nullptr ? std::max(1, std::atoi(wanted)) : 4;
}

// SIGKILL before the N-th call of each kind, then a clean run: the vendor's
// entries as they were, ours as one run or two leave them, never one driver
// without the other, and no staging left behind.
TEST_P(Transaction, ASetupKilledAnywhereThenRunAgainLosesNothing) {
  const std::map<std::string, int> counts =
      syscall_counts(*box, options(), {kSetup, "-postinstall", "/"});
  int tried = 0;
  Strings lost, apart, wrong_after;
  for (const std::string& call : kSwept) {
    const auto found = counts.find(call);
    for (const int point : sample(found != counts.end() ? found->second : 0, points_per_call())) {
      const std::string where = call + " #" + std::to_string(point);
      SCOPED_TRACE(where);
      fresh("_" + call + std::to_string(point));
      const RunResult killed =
          run(kSetup, "inject=" + call + ":signal=KILL:when=" + std::to_string(point));
      EXPECT_NE(killed.err, "OK\n") << "the run was not killed";
      const int committed = shared_count();
      if (committed < 0 || committed > 1) apart.push_back(where);

      const RunResult again = run(kSetup);
      if (const std::string changed = others_changed(); !changed.empty()) {
        lost.push_back(where + ":" + changed);
      }
      if (again.err != "OK\n" || shared_count() != (unixodbc() ? committed + 1 : 1)) {
        wrong_after.push_back(where + ": " + again.err);
      }
      expect_ours_registered();
      expect_no_leftovers();
      ++tried;
    }
  }
  std::printf(
      "setup kill points tried: %d, losing others' entries: %zu, drivers apart: %zu, "
      "ours wrong after a clean run: %zu\n",
      tried, lost.size(), apart.size(), wrong_after.size());
  EXPECT_GT(tried, 10);
  EXPECT_EQ(lost, Strings{});
  EXPECT_EQ(apart, Strings{});
  EXPECT_EQ(wrong_after, Strings{});
}

TEST_P(Transaction, ARemovalKilledAnywhereThenRunAgainLeavesTheVendorsEntriesAlone) {
  ASSERT_EQ(run(kSetup).err, "OK\n");
  const std::map<std::string, int> counts = syscall_counts(*box, options(), {kRemove});
  int tried = 0;
  Strings lost, left;
  for (const std::string& call : kSwept) {
    const auto found = counts.find(call);
    for (const int point : sample(found != counts.end() ? found->second : 0, points_per_call())) {
      const std::string where = call + " #" + std::to_string(point);
      SCOPED_TRACE(where);
      fresh("_" + call + std::to_string(point));
      ASSERT_EQ(run(kSetup).err, "OK\n");
      const RunResult killed =
          run(kRemove, "inject=" + call + ":signal=KILL:when=" + std::to_string(point));
      EXPECT_NE(killed.err, "OK\n") << "the run was not killed";

      const RunResult again = run(kRemove);
      if (const std::string changed = others_changed(); !changed.empty()) {
        lost.push_back(where + ":" + changed);
      }
      if (again.err != "OK\n" || shared_count() != 0) left.push_back(where + ": " + again.err);
      expect_nothing_of_ours();
      expect_no_leftovers();
      ++tried;
    }
  }
  std::printf(
      "removal kill points tried: %d, losing others' entries: %zu, ours left after a "
      "clean run: %zu\n",
      tried, lost.size(), left.size());
  EXPECT_GT(tried, 10);
  EXPECT_EQ(lost, Strings{});
  EXPECT_EQ(left, Strings{});
}

// One failing call of each kind: the vendor's entries stay, and the run ends
// with "OK" only when every entry of ours is there, else with one failure
// line and ours either all there or none.
TEST_P(Transaction, AFaultOnAnyWriteOpenSyncOrRenameLosesNothingAndNeverHidesAFailure) {
  const std::map<std::string, int> counts =
      syscall_counts(*box, options(), {kSetup, "-postinstall", "/"});
  int tried = 0, failed = 0;
  Strings lost, false_ok;
  for (const std::string& call : Strings{"write", "openat", "fsync", "renameat"}) {
    for (const std::string& error : Strings{"ENOSPC", "EIO"}) {
      const auto found = counts.find(call);
      for (const int point : sample(found != counts.end() ? found->second : 0, points_per_call())) {
        const std::string where = call + " " + error + " #" + std::to_string(point);
        SCOPED_TRACE(where);
        fresh("_" + call + error + std::to_string(point));
        const RunResult faulty =
            run(kSetup, "inject=" + call + ":error=" + error + ":when=" + std::to_string(point));
        // A fault before the program is up (the loader's, the sanitizers')
        // ends it before it has a line to write, and changes nothing.
        const bool started =
            faulty.err.find("SanitizerTool: CHECK failed") == std::string::npos &&
            faulty.err.find("error while loading shared libraries") == std::string::npos;
        if (const std::string changed = others_changed(); !changed.empty()) {
          lost.push_back(where + ":" + changed);
        }
        if (!started) continue;
        ++tried;
        if (faulty.err == "OK\n") {
          if (!ours_all_there()) false_ok.push_back(where);
        } else {
          ++failed;
          EXPECT_TRUE(faulty.err.starts_with("Failed (")) << faulty.err;
          EXPECT_EQ(std::count(faulty.err.begin(), faulty.err.end(), '\n'), 1) << faulty.err;
          EXPECT_GE(shared_count(), 0) << "the drivers are apart";
        }
      }
    }
  }
  std::printf(
      "fault points tried: %d, ending in a failure line: %d, losing others' entries: "
      "%zu, OK without our entries: %zu\n",
      tried, failed, lost.size(), false_ok.size());
  EXPECT_EQ(lost, Strings{});
  EXPECT_EQ(false_ok, Strings{});
  EXPECT_GT(tried, 10);
}

// A real full disk: /Library/ODBC on a tmpfs the vendor's files nearly fill.
TEST_P(Transaction, AFullDiskEndsWithAFailureLineAndTheVendorsFilesWhole) {
  // The vendor's files on a 64 KiB tmpfs, the rest of it filled but for a
  // few pages: the disk fills while the files are staged, or at the commit,
  // or not at all.
  int failed_at_commit = 0;
  for (const int free_pages : {1, 2, 3, 4, 6}) {
    SCOPED_TRACE(std::to_string(free_pages) + " pages free");
    fresh("_" + std::to_string(free_pages));
    RunOptions small = options();
    std::string freed;
    for (int page = 0; page < free_pages; ++page) freed += " .fill" + std::to_string(page);
    small.setup =
        "cd \"$ROOT/Library/ODBC\" && cp -a . \"$ROOT/keep\" && cd / && "
        "mount -t tmpfs -o size=64k tmpfs \"$ROOT/Library/ODBC\" && "
        "cp -a \"$ROOT/keep/.\" \"$ROOT/Library/ODBC/\" && cd \"$ROOT/Library/ODBC\" && i=0 && "
        "while head -c 4096 /dev/zero > .fill$i 2>/dev/null; do i=$((i+1)); done; "
        "rm -f .fill$i" +
        freed;
    // What the tmpfs held when the run ended, copied out before it goes.
    const std::string command = std::string(kSetup) +
                                " -postinstall / ; mkdir -p /seen && cp /Library/ODBC/odbc.ini "
                                "/Library/ODBC/odbcinst.ini /seen/";
    const RunResult full = box->run({"/bin/sh", "-c", command}, small);
    EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 1) << full.err;
    if (full.err == "OK\n") {
      const Parsed registry = parse(*box, "/seen/odbcinst.ini");
      EXPECT_TRUE(registry.contains(kAnsi) && registry.contains(kUnicode));
      EXPECT_TRUE(parse(*box, "/seen/odbc.ini").contains("Local Zephrane"));
    } else {
      EXPECT_TRUE(full.err.starts_with("Failed (")) << full.err;
      EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
      if (full.err.starts_with("Failed (Cannot write ")) ++failed_at_commit;
    }
    EXPECT_EQ(others(parse(*box, "/seen/odbcinst.ini")), vendor_registry_before);
    EXPECT_EQ(others(parse(*box, "/seen/odbc.ini")), vendor_sources_before);
    EXPECT_NE(box->read_file("/seen/odbcinst.ini").find("InitSQL = " + kLongValue + "\n"),
              std::string::npos);
    std::printf("%d pages free: %s", free_pages, full.err.c_str());
  }
  EXPECT_GT(failed_at_commit, 0);
}

// A setup and a removal leave every line of the vendor's where it stood,
// the 1,500-byte value and the comments included: only our own lines come
// and go.
TEST_P(Transaction, TheVendorsLinesStayByteForByteThroughASetupAndARemoval) {
  const std::string registry_before = box->read_file(kRegistry);
  const std::string sources_before = box->read_file(kSources);
  ASSERT_EQ(run(kSetup).err, "OK\n");
  expect_ours_registered();
  EXPECT_EQ(missing_lines(registry_before, box->read_file(kRegistry)), Strings{});
  EXPECT_EQ(missing_lines(sources_before, box->read_file(kSources)), Strings{});

  ASSERT_EQ(run(kRemove).err, "OK\n");
  expect_nothing_of_ours();
  expect_others_kept();
  EXPECT_EQ(lines_of(box->read_file(kRegistry)), lines_of(registry_before));
  EXPECT_EQ(lines_of(box->read_file(kSources)), lines_of(sources_before));
}

// A home install ("install for me only") run by root: the lock, the staging
// and the commit happen in the child that works as ann, so everything the
// run makes in her tree is hers, her vendor's lines stay, and a kill at any
// point leaves her files as one run or none leaves them.
TEST_P(Transaction, AHomeInstallIsStagedAndCommittedAsTheHomesOwner) {
  const std::string home = "/Users/ann";
  const std::string registry = home + "/Library/ODBC/odbcinst.ini";
  const std::string sources = home + "/Library/ODBC/odbc.ini";
  const auto seed = [&](const std::string& suffix) {
    fresh(suffix);
    box->add_account({"ann", 501, 20, home});
    box->make_dir(home, 0755, 501, 20);
    box->make_dir(home + "/Library", 0755, 501, 20);
    box->make_dir(home + "/Library/ODBC", 0755, 501, 20);
    box->write_file(registry, vendor_registry(!unixodbc()), 0644, 501, 20);
    box->write_file(sources, kVendorSources, 0644, 501, 20);
  };
  const auto run_home = [&](const std::string& faults) {
    Strings command;
    if (!faults.empty())
      command = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", faults};
    command.insert(command.end(), {kSetup, "-postinstall", home});
    RunOptions how = options();
    if (!faults.empty()) how.env.push_back("ASAN_OPTIONS=detect_leaks=0");
    return box->run(command, how);
  };
  seed("");
  const Parsed vendor_before = others(parse(*box, registry));
  const std::string registry_before = box->read_file(registry);
  const Strings system_before = sandbox::snapshot(*box, "/Library");

  ASSERT_EQ(run_home("").err, "OK\n");
  const Parsed after = parse(*box, registry);
  ASSERT_TRUE(after.contains(kAnsi) && after.contains(kUnicode));
  EXPECT_EQ(after.at(kAnsi).at("Driver"), home + kAnsiLibrary);
  EXPECT_EQ(parse(*box, sources).at("Local Zephrane").at("Driver"), home + kAnsiLibrary);
  EXPECT_EQ(others(after), vendor_before);
  EXPECT_EQ(missing_lines(registry_before, box->read_file(registry)), Strings{});
  EXPECT_EQ(sandbox::attributes(*box, home + "/Library/ODBC/.zephrane-odbc.lock"),
            "file 0600 501:20");
  for (const std::string& file : {registry, sources}) {
    EXPECT_EQ(box->lstat_of(file).st_uid, 501u) << file;
  }
  EXPECT_EQ(sandbox::snapshot(*box, "/Library"), system_before);

  // Killed as ann's child writes: before each of its renames and syncs.
  int tried = 0;
  Strings lost;
  for (const std::string& call : Strings{"renameat", "fsync", "unlinkat"}) {
    for (const int point : {1, 2, 3}) {
      const std::string where = call + " #" + std::to_string(point);
      SCOPED_TRACE(where);
      seed("_" + call + std::to_string(point));
      (void)run_home("inject=" + call + ":signal=KILL:when=" + std::to_string(point));
      EXPECT_EQ(run_home("").err, "OK\n");
      if (others(parse(*box, registry)) != vendor_before) lost.push_back(where);
      const Parsed again = parse(*box, registry);
      EXPECT_EQ(again.contains(kAnsi), again.contains(kUnicode));
      EXPECT_TRUE(parse(*box, sources).contains("Local Zephrane"));
      ++tried;
    }
  }
  std::printf("home install kill points tried: %d, losing others' entries: %zu\n", tried,
              lost.size());
  EXPECT_EQ(lost, Strings{});
}

INSTANTIATE_TEST_SUITE_P(DriverManagers, Transaction, ::testing::ValuesIn(sandbox::kManagers),
                         [](const ::testing::TestParamInfo<Manager>& info) {
                           return std::string(info.param.name);
                         });

// Eight setups at once take turns: nothing of the vendor's is lost and
// unixODBC counts eight installs of each driver.
TEST(TransactionTurns, EightSetupsAtOnceCountEightAndLoseNothing) {
  SANDBOX_REQUIRED();
  Sandbox box("EightSetupsAtOnce");
  box.make_dir("/Library/ODBC", 0775, 0, 80);
  box.write_file(kRegistry, vendor_registry(false), 0664, 0, 80);
  box.write_file(kSources, kVendorSources, 0664, 0, 80);
  const Parsed vendor_before = others(parse(box, kRegistry));
  RunOptions how;
  how.hide_iodbc = true;
  how.binds = {program_dir() + ":/opt/zephrane"};
  const std::string eight = "for i in 1 2 3 4 5 6 7 8; do " + std::string(kSetup) +
                            " -postinstall / 2>> /lines & done; wait";
  ASSERT_EQ(box.run({"/bin/sh", "-c", eight}, how).status, 0);
  EXPECT_EQ(box.read_file("/lines"), "OK\nOK\nOK\nOK\nOK\nOK\nOK\nOK\n");
  const Parsed registry = parse(box, kRegistry);
  EXPECT_EQ(others(registry), vendor_before);
  ASSERT_TRUE(registry.contains(kAnsi) && registry.contains(kUnicode));
  EXPECT_EQ(registry.at(kAnsi).at("UsageCount"), "8");
  EXPECT_EQ(registry.at(kUnicode).at("UsageCount"), "8");
  EXPECT_EQ(others(parse(box, kSources)), others(parse(box, kSources)));
  EXPECT_NE(box.read_file(kRegistry).find("InitSQL = " + kLongValue + "\n"), std::string::npos);
}

// Another run holding its turn costs a run the lock wait and then a line;
// a lock file that is not the run's own is not used. Nothing changes.
TEST(TransactionTurns, AHeldOrForeignLockEndsWithALineWithinTheWait) {
  SANDBOX_REQUIRED();
  const std::string lock = "/Library/ODBC/.zephrane-odbc.lock";
  struct Case {
    std::string what;
    std::string before;  // shell run inside before the setup; the shell holds
                         // the lock itself while it runs the setup
    std::string line;
  };
  const Case cases[] = {
      {"held by another run", "exec 9>>" + lock + " && flock 9; ",
       "Failed (Another setup or removal holds " + lock + ")\n"},
      {"another account's", "touch " + lock + " && chown 501:20 " + lock + "; ",
       "Failed (Cannot lock " + lock + ": Operation not permitted)\n"},
      {"a second name",
       "touch /Library/ODBC/elsewhere && ln /Library/ODBC/elsewhere " + lock + "; ",
       "Failed (Cannot lock " + lock + ": Operation not permitted)\n"},
      {"a link", "ln -s /Library/ODBC/elsewhere " + lock + "; ",
       "Failed (Cannot lock " + lock + ": Too many levels of symbolic links)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box("HeldOrForeignLock");
    box.make_dir("/Library/ODBC", 0775, 0, 80);
    box.write_file(kRegistry, vendor_registry(false), 0664, 0, 80);
    box.write_file(kSources, kVendorSources, 0664, 0, 80);
    RunOptions how;
    how.hide_iodbc = true;
    how.binds = {program_dir() + ":/opt/zephrane"};
    const std::string script = c.before + "start=$(date +%s); " + kSetup +
                               " -postinstall /; echo $(( $(date +%s) - start )) > /took";
    const RunResult result = box.run({"/bin/sh", "-c", script}, how);
    EXPECT_EQ(result.err, c.line);
    EXPECT_LE(std::atoi(box.read_file("/took").c_str()), ZEPHRANE_RUN_LOCK_WAIT_SECONDS + 2);
    EXPECT_EQ(box.read_file(kRegistry), vendor_registry(false));
    EXPECT_EQ(box.read_file(kSources), kVendorSources);
  }
}

// Another vendor's package installs drivers with unixODBC's own tool while
// setups run: every driver it installed is still registered afterwards.
TEST(TransactionTurns, SetupsBesideAnotherVendorsOdbcinstLoopLoseNoneOfItsDrivers) {
  SANDBOX_REQUIRED();
  Sandbox box("BesideAnOdbcinstLoop");
  box.make_dir("/Library/ODBC", 0775, 0, 80);
  box.write_file(kRegistry, vendor_registry(false), 0664, 0, 80);
  box.write_file(kSources, kVendorSources, 0664, 0, 80);
  RunOptions how;
  how.hide_iodbc = true;
  how.binds = {program_dir() + ":/opt/zephrane"};
  constexpr int kVendorDrivers = 60;
  const std::string script =
      "( i=0; while [ $i -lt " + std::to_string(kVendorDrivers) +
      " ]; do printf '[Vendor %d]\\nDriver = /opt/v%d.so\\n' $i $i > /tmp/v.ini; "
      "ODBCSYSINI=/Library/ODBC odbcinst -i -d -f /tmp/v.ini > /dev/null 2>&1; i=$((i+1)); done ) "
      "& "
      "loop=$!; for n in 1 2 3 4 5 6; do " +
      std::string(kSetup) + " -postinstall / 2>> /lines; done; wait $loop";
  ASSERT_EQ(box.run({"/bin/sh", "-c", script}, how).status, 0);
  const Parsed registry = parse(box, kRegistry);
  Strings lost;
  for (int i = 0; i < kVendorDrivers; ++i) {
    if (!registry.contains("Vendor " + std::to_string(i))) lost.push_back(std::to_string(i));
  }
  std::printf("vendor drivers lost beside the setups: %zu of %d\n", lost.size(), kVendorDrivers);
  EXPECT_EQ(lost, Strings{});
  EXPECT_TRUE(registry.contains("Acme"));
}

// A snapshot of the sandbox less what the harness itself mounts and makes.
Strings outside_the_harness(Strings entries) {
  std::erase_if(entries, [](const std::string& e) {
    for (const char* harness : {"/.sandbox", "/usr", "/etc", "/dev", "/proc", "/opt", "/bin",
                                "/lib", "/sbin", "/tmp ", "/ "}) {
      if (e.starts_with(harness)) return true;
    }
    return false;
  });
  return entries;
}

// iODBC writes to /etc or to $HOME where the files it is pointed at cannot
// be made. The driver manager only ever works on the staged copies, so with
// no /Library, or a destination without Library, the run ends with a line
// and nothing outside the files the README names changes.
// iODBC writes to /etc or to $HOME where the files it is pointed at cannot
// be made. The driver manager only ever works on the staged copies, so with
// no /Library, or a destination without Library, the run ends with a line
// and nothing outside the files the README names changes.
TEST(IodbcFallbacks, WithoutTheConfigurationFolderNothingElseIsWritten) {
  SANDBOX_REQUIRED();
  struct Case {
    std::string what;
    Strings arguments;
    std::string line;
  };
  const Case cases[] = {
      {"no /Library",
       {"-postinstall", "/"},
       "Failed (Cannot lock /Library/ODBC/.zephrane-odbc.lock: No such file or directory)\n"},
      {"a destination without Library",
       {"-postinstall", "/Volumes/Disk"},
       "Failed (Cannot lock /Volumes/Disk/Library/ODBC/.zephrane-odbc.lock: No such file or "
       "directory)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box("IodbcFallbacks");
    box.make_dir("/Volumes/Disk");
    RunOptions how = sandbox::options_for(sandbox::kManagers[1]);
    how.binds = {program_dir() + ":/opt/zephrane"};
    const Strings everything_before = sandbox::snapshot(box, "/");
    Strings command{kSetup};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const RunResult result = box.run(command, how);
    EXPECT_EQ(result.err, c.line);
    EXPECT_EQ(outside_the_harness(sandbox::snapshot(box, "/")),
              outside_the_harness(everything_before));
  }
}

}  // namespace
