// The installed setup and removal given destinations as an attacker would
// spell them, each beside the legitimate installs it must not break. mallory
// (502:20) may run the setup through sudo under a rule limited to her home;
// ann (501:20) installs for herself. Every refused run must leave everything
// outside mallory's tree as it was, the system's files byte for byte, and
// end with its one line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "expected_drivers.h"
#include "sandbox.h"

namespace {

using sandbox::Manager;
using sandbox::RunOptions;
using sandbox::RunResult;
using sandbox::Sandbox;
using Strings = std::vector<std::string>;

constexpr const char* kRemove = "/opt/zephrane/bin/zephrane-odbc-remove";
constexpr uid_t kAnn = 501;
constexpr uid_t kMallory = 502;
constexpr gid_t kStaff = 20;
const std::string kAnnHome = "/Users/ann";
const std::string kMalloryHome = "/Users/mallory";
const std::string kSystemRegistry = "/Library/ODBC/odbcinst.ini";
const std::string kSystemSources = "/Library/ODBC/odbc.ini";
const std::string kOtherVendor = "[Acme]\nDriver = /opt/acme/acme.so\n; Acme's own note\n";
const std::string kOtherSources = "[Acme Sales]\nDriver = Acme\n";
const std::string kTooLong = "Failed (Install destination path too long)\n";

std::string ini_value(const std::string& text, const std::string& section, const std::string& key) {
  std::string current;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("[")) {
      current = line.substr(1, line.find(']') - 1);
      continue;
    }
    const std::size_t equals = line.find('=');
    if (current != section || equals == std::string::npos) continue;
    std::string name = line.substr(0, equals);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name != key) continue;
    std::string value = line.substr(equals + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    return value;
  }
  return "(missing)";
}

class Destinations : public ::testing::TestWithParam<Manager> {
 protected:
  void SetUp() override {
    SANDBOX_REQUIRED();
    box = std::make_unique<Sandbox>(sandbox::current_test_name());
    box->add_account({"ann", kAnn, kStaff, kAnnHome});
    box->add_account({"mallory", kMallory, kStaff, kMalloryHome});
    box->make_dir(kAnnHome, 0755, kAnn, kStaff);
    box->make_dir(kAnnHome + "/Library", 0700, kAnn, kStaff);
    box->make_dir(kMalloryHome, 0755, kMallory, kStaff);
    box->make_dir("/Library/ODBC", 0775, 0, 80);
    box->write_file(kSystemRegistry, kOtherVendor, 0664, 0, 80);
    box->write_file(kSystemSources, kOtherSources, 0664, 0, 80);
    box->make_dir(std::string(sandbox::kRootHome) + "/Library/ODBC", 0700);
    box->write_file(std::string(sandbox::kRootHome) + "/secret", "root's\n", 0600);
    box->make_dir("/Volumes/Disk/Library");
  }

  RunOptions options() const { return sandbox::options_for(GetParam()); }

  // Runs `program` with `arguments` from the working folder `cwd`, killed
  // if it has not ended in a minute (status 137).
  RunResult run_in(const std::string& cwd, const std::string& program, const Strings& arguments,
                   RunOptions how) const {
    how.binds.push_back(std::string(ZEPHRANE_STAGE_DIR) + ":/opt/zephrane");
    Strings command{
        "/bin/sh", "-c", "cd \"$1\" && shift && exec /usr/bin/timeout -s KILL 60 \"$@\"",
        "sh",      cwd,  program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return box->run(command, how);
  }
  RunResult setup(const Strings& arguments, const std::string& cwd = "/") const {
    return run_in(cwd, sandbox::kProgram, arguments, options());
  }
  RunResult remove(const Strings& arguments) const {
    return run_in("/", kRemove, arguments, options());
  }

  // Everything a run must leave alone whatever mallory spells. A run that
  // does its work also prepares every account's files, ann's among them.
  Strings outside_mallorys_tree(bool with_other_homes = true) const {
    Strings all;
    for (const char* top : {"/Library", "/var/root", "/Volumes", "/Users/ann"}) {
      if (!with_other_homes && std::string(top) == kAnnHome) continue;
      for (std::string& entry : sandbox::snapshot(*box, top)) all.push_back(std::move(entry));
    }
    return all;
  }

  // mallory's folder "Lnk" in her home, a link whose target leads into
  // folders deeper than a path can name; at the bottom Library/ODBC links
  // to root's home, whose odbc.ini and odbcinst.ini are FIFOs that would
  // block whoever opens them.
  void plant_link_past_path_max() {
    box->make_dir(std::string(sandbox::kRootHome) + "/Library", 0700);
    const std::string script = R"sh(
      set -e
      d=$(printf 'd%.0s' $(seq 200))
      twelve=$d; for i in $(seq 11); do twelve=$twelve/$d; done
      cd /Users/mallory && mkdir deep && cd deep
      for i in $(seq 12); do mkdir $d; cd $d; done
      ln -s "$twelve" M
      for i in $(seq 12); do mkdir $d; cd $d; done
      mkdir Library && ln -s /var/root Library/ODBC
      cd /Users/mallory && ln -s "deep/$twelve/M" Lnk
      chown -hR 502:20 /Users/mallory
      mkfifo /var/root/odbc.ini /var/root/odbcinst.ini
    )sh";
    ASSERT_EQ(box->run({"/bin/bash", "-c", script}).status, 0);
  }

  // A folder "/Volumes/<levels>" whose path is `length` bytes, root's.
  std::string folder_of_length(std::size_t length) {
    std::string path = "/Volumes";
    while (path.size() < length) {
      const std::size_t room = length - path.size() - 1;
      path += "/" + std::string(room > 200 ? 200 : room, 'v');
      if (room == 0) path.back() = 'w';
    }
    box->make_dir(path);
    return path;
  }

  std::unique_ptr<Sandbox> box;
};

// Each attack ends with its line before anything is touched: nothing
// outside mallory's tree changes, and root's secrets stay where they were.
TEST_P(Destinations, DestinationsSpelledToSteerTheRunAreRefusedBeforeAnythingIsTouched) {
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string destination;
    std::string line;
  };
  const std::string newline_folder = kMalloryHome + "/evil.so\n#";
  const Case cases[] = {
      {"a newline that would start a key of hers",
       [&] { box->make_dir(newline_folder, 0755, kMallory, kStaff); }, newline_folder + "/../../..",
       "Failed (Cannot use /Users/mallory/evil.so\\x0a#/../../..: it holds a control character)\n"},
      {"an escape sequence for whoever reads the log", [] {}, kMalloryHome + "/\x1b[2J",
       "Failed (Cannot use /Users/mallory/\\x1b[2J: it holds a control character)\n"},
      {"a link into folders deeper than a path", [&] { plant_link_past_path_max(); },
       kMalloryHome + "/Lnk", "Failed (Cannot use /Users/mallory/Lnk: File name too long)\n"},
      {"a destination that does not exist", [] {}, kMalloryHome + "/not-yet",
       "Failed (Cannot use /Users/mallory/not-yet: No such file or directory)\n"},
      {"a link loop",
       [&] {
         box->symlink("loop", kMalloryHome + "/loop");
         (void)box->run({"/bin/chown", "-h", "502:20", kMalloryHome + "/loop"});
       },
       kMalloryHome + "/loop",
       "Failed (Cannot use /Users/mallory/loop: Too many levels of symbolic links)\n"},
      {"a file", [&] { box->write_file(kMalloryHome + "/file", "", 0644, kMallory, kStaff); },
       kMalloryHome + "/file", "Failed (Cannot use /Users/mallory/file: Not a directory)\n"},
      {"a relative folder that is not there", [] {}, "relative/dir",
       "Failed (Cannot use relative/dir: No such file or directory)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.plant();
    const Strings before = outside_mallorys_tree();
    const RunResult setup_run = setup({"-postinstall", c.destination});
    EXPECT_EQ(setup_run.status, 0);
    EXPECT_EQ(setup_run.err, c.line);
    EXPECT_EQ(outside_mallorys_tree(), before);
    const RunResult removal = remove({c.destination});
    EXPECT_EQ(removal.status, 0);
    EXPECT_EQ(removal.err, c.line);
    EXPECT_EQ(outside_mallorys_tree(), before);
  }
}

// unixODBC cuts values near 1,000 bytes and iODBC renames its files past
// 1,023 bytes of path: a destination whose values would be cut is refused
// by the setup and the removal alike, and the longest one kept works.
TEST_P(Destinations, ADestinationTooLongForTheDriverManagersIsRefused) {
  const std::string too_long = folder_of_length(900);
  const Strings before = outside_mallorys_tree();
  EXPECT_EQ(setup({"-postinstall", too_long}).err, kTooLong);
  EXPECT_EQ(remove({too_long}).err, kTooLong);
  EXPECT_EQ(outside_mallorys_tree(), before);

  const std::string longest = folder_of_length(884);
  box->make_dir(longest + "/Library");
  EXPECT_EQ(setup({"-postinstall", longest}).err, "OK\n");
  const std::string registry = box->read_file(longest + "/Library/ODBC/odbcinst.ini");
  EXPECT_EQ(ini_value(registry, expected::kUnicode, "Setup"),
            longest +
                "/Library/ODBC/Halvoren Zephrane ODBC Driver (Unicode).bundle/Contents/MacOS/" +
                expected::kUnicode);
  EXPECT_EQ(box->read_file(kSystemRegistry), kOtherVendor);
}

// A destination spelled through a folder mallory controls is her tree,
// whatever it resolves to: the system's registration is never taken for
// it, and the driver manager works there with her rights alone, which
// reach neither the system's files nor a root-owned volume.
TEST_P(Destinations, ADestinationSpelledThroughAnAccountsFolderIsThatAccountsTree) {
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string destination;
  };
  const Case cases[] = {
      {"her home and up to the root folder", [] {}, kMalloryHome + "/../.."},
      {"her link in the sticky /tmp to a root-owned volume",
       [&] {
         box->symlink("/Volumes/Disk", "/tmp/m");
         (void)box->run({"/bin/chown", "-h", "502:20", "/tmp/m"});
       },
       "/tmp/m"},
      {"her link to the root folder",
       [&] {
         box->symlink("/", kMalloryHome + "/root");
         (void)box->run({"/bin/chown", "-h", "502:20", kMalloryHome + "/root"});
       },
       kMalloryHome + "/root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.plant();
    const Strings before = outside_mallorys_tree();
    const RunResult run = setup({"-postinstall", c.destination});
    EXPECT_EQ(run.status, 0);
    // One line, a failure: working with her rights, neither driver manager
    // can have its writes committed there (unixODBC says so; iODBC's
    // fallbacks land in the staging folder, which the check refuses).
    EXPECT_TRUE(run.err.starts_with("Failed (")) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_EQ(outside_mallorys_tree(), before);
    // Nothing of ours was registered there: the removal finds nothing to
    // take away, and takes nothing.
    const RunResult removal = remove({c.destination});
    EXPECT_EQ(removal.status, 0);
    EXPECT_EQ(outside_mallorys_tree(), before) << removal.err;
  }
}

// mallory may run the setup as root only for destinations in her home; each
// spelling that would reach further is refused or stays her tree, and the
// one the rule means works.
TEST_P(Destinations, ASudoRuleLimitedToAHomeReachesNoFurther) {
  struct Case {
    const char* what;
    std::string destination;
    bool copy_runs;  // sudo starts the copy as root
    std::string line;
  };
  const Case cases[] = {
      {"a newline, refused before sudo is asked", kMalloryHome + "/evil.so\n#/../../..", false,
       "Failed (Cannot use /Users/mallory/evil.so\\x0a#/../../..: it holds a control character)\n"},
      {"up to the root folder", kMalloryHome + "/../..", true, ""},
      {"her own volume folder", kMalloryHome + "/vol", true, "OK\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    box->make_dir(kMalloryHome + "/evil.so\n#", 0755, kMallory, kStaff);
    box->make_dir(kMalloryHome + "/vol/Library", 0755, kMallory, kStaff);
    box->make_dir(kMalloryHome + "/vol", 0755, kMallory, kStaff);
    box->make_dir("/var/report", 0777);
    box->make_dir("/var/log");
    box->write_file("/.sandbox/rights/sudoers",
                    std::string("Defaults !syslog\nDefaults env_reset\nDefaults "
                                "logfile=/var/log/sudo.log\nDefaults loglinelen=0\n"
                                "root ALL=(ALL:ALL) ALL\nmallory ALL=(root) NOPASSWD: ") +
                        sandbox::kProgram + " -postinstall /Users/mallory/*\n",
                    0440);
    box->write_file("/.sandbox/rights/shadow",
                    "root:*:19000:0:99999:7:::\nmallory:*:19000:0:99999:7:::\n", 0600);
    const bool works = c.line == "OK\n";
    const Strings before = outside_mallorys_tree(!works);
    RunOptions how = options();
    how.as = "502:20";
    how.binds = {box->host("/.sandbox/rights/sudoers") + ":/etc/sudoers",
                 box->host("/.sandbox/rights/shadow") + ":/etc/shadow",
                 std::string(ZEPHRANE_STAGE_DIR) + ":/opt/zephrane"};
    const RunResult run =
        box->run({"/usr/bin/setsid", "--wait", "/bin/sh", "-c", "exec \"$@\" 2>/var/report/err",
                  "sh", sandbox::kProgram, "-postinstall", c.destination},
                 how);
    EXPECT_EQ(run.status, 0);
    const std::string line = box->read_file("/var/report/err");
    if (!c.line.empty()) {
      EXPECT_EQ(line, c.line);
    } else if (!GetParam().hide_unixodbc) {
      EXPECT_TRUE(line.starts_with("Failed (")) << line;
    }
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    EXPECT_EQ(box->read_file("/var/log/sudo.log").find("COMMAND=") != std::string::npos,
              c.copy_runs)
        << box->read_file("/var/log/sudo.log");
    EXPECT_EQ(outside_mallorys_tree(!works), before);
    if (works) {
      const std::string registry = box->read_file(kMalloryHome + "/vol/Library/ODBC/odbcinst.ini");
      EXPECT_EQ(ini_value(registry, expected::kAnsi, "Driver"),
                kMalloryHome + "/vol" + expected::kAnsiLibrary);
      EXPECT_EQ(box->lstat_of(kMalloryHome + "/vol/Library/ODBC/odbcinst.ini").st_uid, kMallory);
    }
  }
}

// The installs the refusals stand beside: each registers the resolved
// absolute paths and leaves the running system's files alone unless it is
// the running system's own install.
TEST_P(Destinations, LegitimateInstallsRegisterTheResolvedPaths) {
  struct Case {
    const char* what;
    std::string destination;
    std::string cwd;
    std::string as;          // "" for root
    std::string registered;  // the prefix of the Driver= paths; "" for the system
  };
  const Case cases[] = {
      {"the system", "/", "/", "", ""},
      {"the system, relative from the root folder", ".", "/", "", ""},
      {"a root-owned volume", "/Volumes/Disk", "/", "", "/Volumes/Disk"},
      {"a root-owned volume, spelled the long way", "/Volumes/./Disk/../Disk/", "/", "",
       "/Volumes/Disk"},
      {"a root-owned volume, relative", "Disk", "/Volumes", "", "/Volumes/Disk"},
      {"a root-owned folder in the sticky /tmp", "/tmp/vol", "/", "", "/tmp/vol"},
      {"ann's home as root", kAnnHome, "/", "", kAnnHome},
      {"ann's home as root, relative", ".", kAnnHome, "", kAnnHome},
      {"ann's home as ann", kAnnHome, "/", "501:20", kAnnHome},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    box->make_dir("/tmp/vol/Library");
    const std::string system_registry = box->read_file(kSystemRegistry);
    const std::string system_sources = box->read_file(kSystemSources);
    RunOptions how = options();
    if (!c.as.empty()) {
      how.as = c.as;
      how.env = {"COMMAND_LINE_INSTALL=1"};
    }
    const RunResult run = run_in(c.cwd, sandbox::kProgram, {"-postinstall", c.destination}, how);
    EXPECT_EQ(run.err, "OK\n");
    const std::string registry =
        box->read_file((c.registered.empty() ? "" : c.registered) + kSystemRegistry);
    EXPECT_EQ(ini_value(registry, expected::kAnsi, "Driver"),
              c.registered + expected::kAnsiLibrary);
    EXPECT_EQ(ini_value(registry, expected::kUnicode, "Driver"),
              c.registered + expected::kUnicodeLibrary);
    EXPECT_EQ(ini_value(box->read_file(c.registered + kSystemSources), "Local Zephrane", "Driver"),
              c.registered + expected::kAnsiLibrary);
    EXPECT_NE(registry.find("[Acme]"), c.registered.empty() ? std::string::npos : 0u);
    if (!c.registered.empty()) {
      EXPECT_EQ(box->read_file(kSystemRegistry), system_registry);
      EXPECT_EQ(box->read_file(kSystemSources), system_sources);
    }
  }
}

// An account's own run looks its destination up with its own rights: a
// folder it may not search is refused, and nothing is asked or touched.
TEST_P(Destinations, AnAccountsOwnRunIsRefusedAFolderItCannotSearch) {
  box->make_dir(sandbox::kRootHome, 0700);
  const Strings before = outside_mallorys_tree();
  RunOptions how = options();
  how.as = "501:20";
  how.env = {"COMMAND_LINE_INSTALL=1"};
  const RunResult run = run_in("/", sandbox::kProgram, {"-postinstall", "/var/root/Library"}, how);
  EXPECT_EQ(run.err, "Failed (Cannot use /var/root/Library: Permission denied)\n");
  EXPECT_EQ(outside_mallorys_tree(), before);
}

// The removal resolves its destination as the setup does: spelled another
// way, it still takes away exactly what the setup registered there.
TEST_P(Destinations, ARemovalFindsWhatTheSetupRegisteredHoweverEachSpellsIt) {
  box->write_file("/Volumes/Disk/Library/ODBC/odbcinst.ini", kOtherVendor);
  ASSERT_EQ(run_in("/Volumes", sandbox::kProgram, {"-postinstall", "./Disk/"}, options()).err,
            "OK\n");
  const std::string registry = "/Volumes/Disk" + kSystemRegistry;
  ASSERT_EQ(ini_value(box->read_file(registry), expected::kAnsi, "Driver"),
            "/Volumes/Disk" + expected::kAnsiLibrary);
  EXPECT_EQ(remove({"--all", "/Volumes/../Volumes/Disk"}).err, "OK\n");
  const std::string left = box->read_file(registry);
  EXPECT_EQ(left.find(expected::kAnsi), std::string::npos) << left;
  EXPECT_NE(left.find("[Acme]"), std::string::npos) << left;
  EXPECT_EQ(ini_value(box->read_file("/Volumes/Disk" + kSystemSources), "Local Zephrane", "Driver"),
            "(missing)");
  EXPECT_EQ(box->read_file(kSystemRegistry), kOtherVendor);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(DriverManagers, Destinations, ::testing::ValuesIn(sandbox::kManagers),
                         [](const auto& info) { return std::string(info.param.name); });
