// The installed program against the real driver managers where the content
// of the configuration files decides how much work a run has: more data
// sources than the first listing holds, an account's home whose files make
// every call slow or one call hang, and a HOME inherited from another
// account. Each run must
// visit every data source, end within the bound the README states, and
// change nothing outside the files the README names.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "expected_drivers.h"
#include "file_bytes.h"
#include "sandbox.h"

namespace {

using expected::kAnsi;
using expected::kAnsiLibrary;
using expected::kUnicode;
using expected::kUnicodeLibrary;
using sandbox::Manager;
using sandbox::RunOptions;
using sandbox::RunResult;
using sandbox::Sandbox;
using sandbox::snapshot;
using Strings = std::vector<std::string>;

constexpr uid_t kAnn = 501;
constexpr uid_t kMallory = 502;
constexpr gid_t kStaff = 20;
const std::string kMalloryHome = "/Users/mallory";
const std::string kMalloryIni = kMalloryHome + "/Library/ODBC/odbc.ini";
// The test build's shortened bounds (scripts/test).
constexpr int kImportDeadline = ZEPHRANE_IMPORT_DEADLINE_SECONDS;
constexpr int kRunDeadline = ZEPHRANE_DRIVER_MANAGER_RUN_DEADLINE_SECONDS;

// `format` with its one "%04d" (or other number directive) filled in.
std::string numbered(const char* format, int number) {
  std::string name(std::strlen(format) + 16, '\0');
  name.resize(std::size_t(std::snprintf(name.data(), name.size(), format, number)));
  return name;
}

// An odbc.ini of `count` data sources of ours, every other one the Unicode
// driver's, each with a Driver of an old volume, then `padding` bytes of
// another vendor's keys. `listed_before` names of another vendor's, in
// `name_format` too, stand before ours in "ODBC Data Sources".
std::string stale_data_sources(const char* name_format, int count, std::size_t padding = 0,
                               int listed_before = 0) {
  std::string text = "[ODBC Data Sources]\nAcme Sales = Acme\n";
  for (int i = 0; i < listed_before; ++i) text += numbered(name_format, count + i) + " = Acme\n";
  for (int i = 0; i < count; ++i) {
    text += numbered(name_format, i) + " = " + (i % 2 == 0 ? kAnsi : kUnicode) + "\n";
  }
  text += "[Acme Sales]\nDriver = /opt/acme/libacme.so\n";
  for (int i = 0; i < count; ++i) {
    text += "[" + numbered(name_format, i) + "]\nDriver = /Volumes/Old/Library/ODBC/lib.so\n";
  }
  if (padding > 0) {
    text += "[Acme Padding]\n";
    for (int i = 0; text.size() < padding; ++i) {
      text += numbered("Pad%07d = ", i) + std::string(48, 'p') + "\n";
    }
  }
  return text;
}

// The value of one key in one section of an INI text, or "(none)".
std::string ini_value(const std::string& text, const std::string& section, const std::string& key) {
  std::istringstream lines(text);
  bool inside = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("[")) {
      inside = line == "[" + section + "]";
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!inside || eq == std::string::npos) continue;
    const auto trim = [](std::string s) {
      s.erase(0, s.find_first_not_of(" \t"));
      s.erase(s.find_last_not_of(" \t") + 1);
      return s;
    };
    if (trim(line.substr(0, eq)) == key) return trim(line.substr(eq + 1));
  }
  return "(none)";
}

// Whether a process of this account is still running anywhere.
// Whether a live process of `uid` runs inside `box`: its root, seen through
// /proc, holds the box's own mark. Other tests' accounts of the same uid,
// in sandboxes of their own, do not count.
constexpr const char* kBoxMark = "/var/tmp/bounded-run-mark";
bool process_of(uid_t uid, Sandbox& box) {
  const std::string mark = sandbox::current_test_name() + " " + std::to_string(::getpid());
  box.write_file(kBoxMark, mark, 0644);
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (proc == nullptr) return false;
  const std::string wanted = "Uid:\t" + std::to_string(uid) + "\t";
  while (const dirent* entry = ::readdir(proc.get())) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string at = std::string("/proc/") + entry->d_name;
    const std::string status = test_support::read_file(at + "/status");
    if (status.find(wanted) == std::string::npos || status.find("State:\tZ") != std::string::npos) {
      continue;
    }
    if (test_support::read_file(at + "/root" + kBoxMark) == mark) return true;
  }
  return false;
}

class BoundedRun : public ::testing::TestWithParam<Manager> {
 protected:
  void SetUp() override {
    SANDBOX_REQUIRED();
    box = std::make_unique<Sandbox>(sandbox::current_test_name());
    box->make_dir("/secret", 0700);
    box->write_file("/secret/file", "root only\n", 0600);
    box->make_dir("/Library/ODBC", 0775, 0, 80);
    box->write_file("/Library/ODBC/odbc.ini", "[ODBC Data Sources]\n", 0664, 0, 80);
    add_user("ann", kAnn);
    box->write_file("/Users/ann/Library/ODBC/odbc.ini", "", 0644, kAnn, kStaff);
    add_user("mallory", kMallory);
  }
  void add_user(const std::string& name, uid_t uid) {
    const std::string home = "/Users/" + name;
    box->add_account({name, uid, kStaff, home});
    for (const std::string& folder : {home, home + "/Library", home + "/Library/ODBC"}) {
      box->make_dir(folder, 0755, uid, kStaff);
    }
  }
  bool iodbc() const { return GetParam().hide_unixodbc; }
  RunOptions options() const { return sandbox::options_for(GetParam()); }
  // What the migration lays out, made first, so that a run's own changes
  // are what is left to compare.
  void settle() {
    RunOptions hidden;
    hidden.hide_driver_manager = true;
    EXPECT_EQ(box->run_program({"-postinstall", "/"}, hidden).err,
              "Failed (No ODBC Driver Manager found)\n");
  }
  std::unique_ptr<Sandbox> box;
};

// 340 names of another vendor's and then 16 of ours, 95 bytes each (as long
// as the INI writer's commit takes a section name), outgrow the first
// listing's 32,000 bytes: both driver managers cut such a list, each in its
// own way, and the run used to leave the data sources past the cut
// unrepaired under an "OK". A system run lists in this process; ann's home,
// installed by root, in her child, which sends a listing, and a section,
// longer than one message back in several.
TEST_P(BoundedRun, EveryDataSourceIsRepointedWhenTheNamesOutgrowTheFirstListing) {
  const std::string name_format = std::string(91, 'n') + "%04d";
  const char* kName = name_format.c_str();
  constexpr int kCount = 16;
  constexpr int kListedBefore = 340;
  struct Case {
    std::string destination, file, library_prefix;
  };
  const Case cases[] = {{"/", "/Library/ODBC/odbc.ini", ""},
                        {"/Users/ann", "/Users/ann/Library/ODBC/odbc.ini", "/Users/ann"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    const struct stat before = box->lstat_of(c.file);
    box->write_file(c.file, stale_data_sources(kName, kCount, 0, kListedBefore),
                    before.st_mode & 07777, before.st_uid, before.st_gid);

    const RunResult result = box->run_program({"-postinstall", c.destination}, options());

    EXPECT_EQ(result.err, "OK\n");
    const std::string after = box->read_file(c.file);
    int repointed = 0;
    for (int i = 0; i < kCount; ++i) {
      const std::string driver = ini_value(after, numbered(kName, i), "Driver");
      repointed += driver == c.library_prefix + (i % 2 == 0 ? kAnsiLibrary : kUnicodeLibrary);
    }
    EXPECT_EQ(repointed, kCount);
    EXPECT_EQ(ini_value(after, "Acme Sales", "Driver"), "/opt/acme/libacme.so");
  }
}

// mallory's own home, 3,000 stale data sources and 4 MB of padding: each
// call rewrites or rereads the whole file in her child, and the run as a
// whole, not only each call, has its deadline. It ends within the README's
// worst case with one line saying so, and nothing outside her tree changed.
TEST_P(BoundedRun, AHomeWhoseFilesMakeEveryCallSlowEndsWithinTheRunsBound) {
  box->write_file(kMalloryIni, stale_data_sources("Stale %04d", 3000, 4 * 1024 * 1024), 0644,
                  kMallory, kStaff);
  settle();
  const Strings outside_before[] = {snapshot(*box, "/Library"), snapshot(*box, "/var/root"),
                                    snapshot(*box, "/Users/ann"), snapshot(*box, "/secret")};

  const auto started = std::chrono::steady_clock::now();
  const RunResult result = box->run_program({"-postinstall", kMalloryHome}, options());
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);

  EXPECT_EQ(result.status, 0);
  const std::string ending = ": the driver manager's calls took longer than " +
                             std::to_string(kRunDeadline) + " seconds in all)\n";
  EXPECT_TRUE(result.err.starts_with("Failed (") && result.err.ends_with(ending)) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  // The README's worst case: one deadline per import, for the system and
  // each of the two accounts, then the run's calls.
  const int worst_case = (2 + 2 * 2) * kImportDeadline + kRunDeadline;
  EXPECT_LT(seconds.count(), worst_case);
  EXPECT_GE(seconds.count(), kRunDeadline) << "the run did not make its calls as mallory";
  EXPECT_FALSE(process_of(kMallory, *box)) << "mallory's child outlived the run";
  const Strings outside_after[] = {snapshot(*box, "/Library"), snapshot(*box, "/var/root"),
                                   snapshot(*box, "/Users/ann"), snapshot(*box, "/secret")};
  for (std::size_t i = 0; i < std::size(outside_before); ++i) {
    EXPECT_EQ(outside_after[i], outside_before[i]) << outside_before[i][0];
  }
}

// A FIFO as her driver registry would hold a driver-manager call for ever;
// her child refuses to stage it, so the run ends at once with a line that
// names it, well within one call's deadline.
TEST_P(BoundedRun, AFifoAsHerRegistryEndsTheRunAtOnce) {
  RunOptions trapped = options();
  trapped.setup = "rm -f \"$ROOT" + kMalloryHome +
                  "/Library/ODBC/odbcinst.ini\" && mkfifo -m 0644 \"$ROOT" + kMalloryHome +
                  "/Library/ODBC/odbcinst.ini\" && chown 502:20 \"$ROOT" + kMalloryHome +
                  "/Library/ODBC/odbcinst.ini\"";

  const auto started = std::chrono::steady_clock::now();
  const RunResult result = box->run_program({"-postinstall", kMalloryHome}, trapped);
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);

  EXPECT_EQ(result.err, "Failed (Cannot copy " + kMalloryHome +
                            "/Library/ODBC/odbcinst.ini: Invalid argument)\n");
  EXPECT_LT(seconds.count(), kImportDeadline);
  EXPECT_FALSE(process_of(kMallory, *box)) << "mallory's child outlived the run";
}

// sudo --preserve-env=HOME leaves mallory's HOME to a root run. The driver
// managers fall back to files there, and iODBC makes HOME/lib on every
// driver installation: as root, through whatever her home holds. The run
// takes root's home from the user database instead.
TEST_P(BoundedRun, AnInheritedHomeOfAnotherAccountChangesNothingOfHers) {
  box->symlink("/secret", kMalloryHome + "/through");
  box->symlink("/secret/planted.ini", kMalloryHome + "/.odbc.ini");
  box->symlink("/secret/planted-drivers.ini", kMalloryHome + "/.odbcinst.ini");
  // The files of root's own that the README names for a system run.
  const std::string root_home = sandbox::kRootHome;
  const Strings readme_files{root_home + "/Library", root_home + "/Library/ODBC",
                             root_home + "/Library/ODBC/odbc.ini",
                             root_home + "/Library/ODBC/odbcinst.ini", root_home + "/lib"};
  const auto outside_readme_files = [&] {
    Strings kept;
    for (const std::string& entry : snapshot(*box, root_home)) {
      const std::string path = entry.substr(0, entry.find(' '));
      if (std::find(readme_files.begin(), readme_files.end(), path) == readme_files.end()) {
        kept.push_back(entry);
      }
    }
    return kept;
  };
  for (const std::string& inherited : {kMalloryHome, kMalloryHome + "/through"}) {
    SCOPED_TRACE("HOME=" + inherited);
    settle();
    const Strings hers = snapshot(*box, kMalloryHome);
    const Strings secret = snapshot(*box, "/secret");
    const Strings roots = outside_readme_files();
    RunOptions inheriting = options();
    inheriting.env.push_back("HOME=" + inherited);

    const RunResult result = box->run_program({"-postinstall", "/"}, inheriting);

    EXPECT_EQ(result.err, "OK\n");
    EXPECT_EQ(snapshot(*box, kMalloryHome), hers);
    EXPECT_EQ(snapshot(*box, "/secret"), secret);
    EXPECT_EQ(outside_readme_files(), roots);
  }
}

INSTANTIATE_TEST_SUITE_P(DriverManagers, BoundedRun, ::testing::ValuesIn(sandbox::kManagers),
                         [](const auto& info) { return std::string(info.param.name); });

// A driver manager of our own making stands in for unixODBC's installer
// library and writes down the usage count and the HOME each installation
// gets: one count, set to 1, whose room both calls share, and the home of
// the account the calls run as, whatever HOME the run inherited.
TEST(UsageCountAndHome, BothInstallationsShareOneCountAndTheCallersOwnHome) {
  SANDBOX_REQUIRED();
  struct Case {
    std::string what;
    std::string destination;
    std::string home;  // as the calls should see it
    std::string registry;
  };
  const Case cases[] = {
      {"a system run, in this process", "/", sandbox::kRootHome, "/Library/ODBC/odbcinst.ini"},
      {"ann's home as root, in her child", "/Users/ann", "/Users/ann",
       "/Users/ann/Library/ODBC/odbcinst.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box(sandbox::current_test_name());
    box.add_account({"ann", kAnn, kStaff, "/Users/ann"});
    for (const char* folder : {"/Users/ann", "/Users/ann/Library", "/Users/ann/Library/ODBC"}) {
      box.make_dir(folder, 0755, kAnn, kStaff);
    }
    box.make_dir("/Users/mallory", 0755, kMallory, kStaff);
    box.make_dir("/Library", 0755, 0, 0);
    box.make_dir("/Library/ODBC", 0775, 0, 80);
    box.write_file("/var/tmp/recording-odbcinst.log", "", 0666);
    RunOptions options;
    options.hide_iodbc = true;
    options.binds.push_back(std::string(ZEPHRANE_RECORDING_ODBCINST) + ":" +
                            ZEPHRANE_ODBCINST_LIBRARY);
    options.env.push_back("HOME=/Users/mallory");

    const RunResult result = box.run_program({"-postinstall", c.destination}, options);

    // The stand-in writes no file, which the run's check of its copies
    // tells: the calls were made all the same.
    EXPECT_EQ(result.err, "Failed (The driver manager did not write [" + std::string(kAnsi) +
                              "] Driver in " + c.registry + ")\n");
    EXPECT_EQ(box.read_file("/var/tmp/recording-odbcinst.log"),
              std::string(kAnsi) + " count=1 home=" + c.home + "\n" + kUnicode +
                  " count=11 home=" + c.home + "\n");
  }
}

}  // namespace
