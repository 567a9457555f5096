// The installed program run as root over files and processes that ordinary
// accounts control, each case written as the attack: a link, a hard link or
// a FIFO planted where the run works, a home that is not the account's, a
// report log in a folder anyone can write, an import child that stops or
// never ends, a lock that is never let go. Each asserts that nothing outside
// the attacker's tree changed and that the run ended with its usual line.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "file_bytes.h"
#include "sandbox.h"

namespace {

using sandbox::attributes;
using sandbox::RunOptions;
using sandbox::RunResult;
using sandbox::Sandbox;
using sandbox::snapshot;
using Strings = std::vector<std::string>;

constexpr const char* kTool = "/Library/Application Support/Quenthal/bin/odbcimport";
constexpr const char* kImportLog = "/var/tmp/imports.log";
constexpr const char* kNoDriverManager = "Failed (No ODBC Driver Manager found)\n";

// Records the ids it ran with and its arguments, then carries the input
// into the output as a real import would.
constexpr const char* kRecordingTool =
    "#!/bin/sh\n"
    "printf 'uid=%s [%s] [%s]\\n' \"$(id -u)\" \"$2\" \"$4\" >> /var/tmp/imports.log\n"
    "cat \"$2\" >> \"$4\"\n";

constexpr uid_t kAnn = 501;
constexpr uid_t kBob = 502;
constexpr gid_t kStaff = 20;
const std::string kAnnHome = "/Users/ann";

// A killed process whose parent has not reaped it yet is a zombie: it runs
// no more, so it counts as ended.
bool process_alive(pid_t pid) {
  std::string state = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = state.rfind(')');
  if (pid <= 0 || name_end == std::string::npos || name_end + 2 >= state.size()) return false;
  const char code = state[name_end + 2];
  return code != 'Z' && code != 'X';
}

class HostileTree : public ::testing::Test {
 public:  // the cases' planting steps use the fixture too
  void SetUp() override {
    SANDBOX_REQUIRED();
    previous_umask_ = ::umask(022);
    fresh_box("");
  }
  void TearDown() override { ::umask(previous_umask_); }

  // Tests that walk a table take a fresh sandbox for each case: root's
  // secrets, an installed system, and ann with her own legacy files.
  void fresh_box(const std::string& suffix) {
    box = std::make_unique<Sandbox>(sandbox::current_test_name() + suffix);
    box->make_dir("/secret", 0700);
    box->write_file("/secret/file", "root only\n", 0600);
    box->make_dir("/Library/ODBC", 0775, 0, 80);
    box->write_file("/Library/ODBC/odbc.ini", "[system]\n", 0664, 0, 80);
    box->write_file("/Library/ODBC/odbcinst.ini", "[system drivers]\n", 0664, 0, 80);
    box->make_dir("/Library/Preferences");
    box->write_file(kImportLog, "", 0666);
    box->write_file(kTool, kRecordingTool, 0755);
    add_user("ann", kAnn);
  }

  void add_user(const std::string& name, uid_t uid, const std::string& home = "") {
    const std::string at = home.empty() ? "/Users/" + name : home;
    box->add_account({name, uid, kStaff, at});
    box->make_dir(at, 0755, uid, kStaff);
    box->make_dir(at + "/Library/Preferences", 0700, uid, kStaff);
    box->write_file(at + "/Library/Preferences/ODBC.preference", "[" + name + "'s]\n", 0600, uid,
                    kStaff);
  }

  // The program, killed if it has not ended after two minutes: a status of
  // 137 means it hung.
  RunResult run(const Strings& arguments, RunOptions options = {}) {
    options.binds.push_back(std::string(ZEPHRANE_STAGE_DIR) + ":/opt/zephrane");
    Strings command{"/usr/bin/timeout", "-s", "KILL", "120", sandbox::kProgram};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const RunResult result = box->run(command, options);
    EXPECT_NE(result.status, 137) << "the run hung and was killed";
    EXPECT_EQ(result.status, 0);
    return result;
  }
  RunResult run_migration_only(const Strings& arguments = {"-postinstall", "/"}) {
    RunOptions hidden;
    hidden.hide_driver_manager = true;
    const RunResult result = run(arguments, hidden);
    EXPECT_EQ(result.err, kNoDriverManager);
    return result;
  }

  // Each import as "uid=U [INPUT] [OUTPUT]".
  Strings imports() const {
    Strings lines;
    std::istringstream in(box->read_file(kImportLog));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string attributes_of(const std::string& inside) const { return attributes(*box, inside); }
  void plant_link(const std::string& target, const std::string& at) {
    std::filesystem::remove_all(box->host(at));
    box->symlink(target, at);
  }
  void plant_hard_link(const std::string& target, const std::string& at) {
    std::filesystem::remove_all(box->host(at));
    ASSERT_EQ(::link(box->host(target).c_str(), box->host(at).c_str()), 0);
  }
  void plant_fifo(const std::string& at) {
    std::filesystem::remove_all(box->host(at));
    ASSERT_EQ(::mkfifo(box->host(at).c_str(), 0644), 0);
  }

  std::unique_ptr<Sandbox> box;

 private:
  mode_t previous_umask_ = 022;
};

// ann owns the destination volume, as for an install into a tree of her
// own. Root lays out the system's files there through descriptors only, so
// no link or second name she plants leads it anywhere else, and it never
// runs the system's imports on paths she could swap.
TEST_F(HostileTree, LinksInAnAccountsDestinationLeadTheRootRunNowhere) {
  const std::string volume = "/Volumes/Mine";
  const std::string odbc = volume + "/Library/ODBC";
  struct Case {
    std::string what;
    std::function<void(HostileTree&)> plant;
    std::string untouched;  // what must still be as planted
  };
  const Case cases[] = {
      {"odbc.ini a link to a root-only file",
       [&](HostileTree& t) { t.plant_link("/secret/file", odbc + "/odbc.ini"); },
       odbc + "/odbc.ini"},
      {"odbc.ini a link to a file that does not exist yet",
       [&](HostileTree& t) { t.plant_link("/secret/preload", odbc + "/odbc.ini"); },
       odbc + "/odbc.ini"},
      {"odbcinst.ini a link to a root-only file",
       [&](HostileTree& t) { t.plant_link("/secret/file", odbc + "/odbcinst.ini"); },
       odbc + "/odbcinst.ini"},
      {"odbc.ini a hard link to a root-only file",
       [&](HostileTree& t) { t.plant_hard_link("/secret/file", odbc + "/odbc.ini"); },
       odbc + "/odbc.ini"},
      {"Library/ODBC a link to a root-only folder",
       [&](HostileTree& t) { t.plant_link("/secret", odbc); }, odbc},
      {"Library a link to a root-only folder",
       [&](HostileTree& t) { t.plant_link("/secret", volume + "/Library"); }, volume + "/Library"},
      {"the legacy file a link to a root-only file",
       [&](HostileTree& t) {
         t.plant_link("/secret/file", volume + "/Library/Preferences/ODBC.preference");
       },
       volume + "/Library/Preferences/ODBC.preference"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_box(std::string("_").append(std::to_string(++number)));
    box->make_dir(volume, 0755, kAnn, kStaff);
    box->make_dir(odbc, 0755, kAnn, kStaff);
    box->make_dir(volume + "/Library/Preferences", 0755, kAnn, kStaff);
    box->write_file(volume + "/Library/Preferences/ODBC.preference", "[ann's]\n", 0644, kAnn,
                    kStaff);
    box->write_file(volume + "/Library/Preferences/ODBC Installer.preference", "[ann's]\n", 0644,
                    kAnn, kStaff);
    c.plant(*this);
    const Strings secret_before = snapshot(*box, "/secret");
    const std::string planted = attributes_of(c.untouched);

    run_migration_only({"-postinstall", volume});

    EXPECT_EQ(snapshot(*box, "/secret"), secret_before);
    EXPECT_EQ(attributes_of(c.untouched), planted);
    for (const std::string& line : imports()) {
      EXPECT_FALSE(line.starts_with("uid=0 ")) << "a system import ran in ann's tree: " << line;
    }
  }
}

// The system's imports run as root on paths, so they run only where no
// account could have swapped what those paths name.
TEST_F(HostileTree, SystemImportsRunOnlyInATreeNoAccountCanChange) {
  const std::string volume = "/Volumes/Disk";
  const std::string data = "uid=0 [" + volume + "/Library/Preferences/ODBC.preference] [" + volume +
                           "/Library/ODBC/odbc.ini]";
  const std::string drivers = "uid=0 [" + volume +
                              "/Library/Preferences/ODBC Installer.preference] [" + volume +
                              "/Library/ODBC/odbcinst.ini]";
  struct Case {
    std::string what;
    std::function<void(Sandbox&)> change;
    Strings system_imports;
    // In a volume another account owns, the files are that account's, so
    // that the driver manager, working with its rights, can write them, and
    // never writable by the group all accounts share. Its imports run as it.
    std::string current_file = "file 0664 0:80";
    Strings imports_as_ann = {};
  };
  const auto as_ann = [](std::string line) { return "uid=501" + line.substr(5); };
  const Case cases[] = {
      {"all root's", [](Sandbox&) {}, {data, drivers}},
      {"the volume is ann's",
       [&](Sandbox& b) { b.make_dir(volume, 0755, kAnn, kStaff); },
       {},
       "file 0644 501:20",
       {as_ann(data), as_ann(drivers)}},
      {"Preferences writable by everyone",
       [&](Sandbox& b) { b.make_dir(volume + "/Library/Preferences", 0777); },
       {}},
      {"one legacy file is ann's",
       [&](Sandbox& b) {
         b.write_file(volume + "/Library/Preferences/ODBC.preference", "[ann's]\n", 0644, kAnn,
                      kStaff);
       },
       {drivers}},
      {"the tool's folder writable by staff",
       [](Sandbox& b) { b.make_dir("/Library/Application Support/Quenthal", 0775, 0, kStaff); },
       {}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_box(std::string("_").append(std::to_string(++number)));
    box->make_dir(volume + "/Library/Preferences");
    box->write_file(volume + "/Library/Preferences/ODBC.preference", "[root's]\n");
    box->write_file(volume + "/Library/Preferences/ODBC Installer.preference", "[root's]\n");
    c.change(*box);

    run_migration_only({"-postinstall", volume});

    Strings system_imports, imports_as_ann;
    for (const std::string& line : imports()) {
      if (line.starts_with("uid=0 ")) system_imports.push_back(line);
      if (line.starts_with("uid=501 [" + volume)) imports_as_ann.push_back(line);
    }
    EXPECT_EQ(system_imports, c.system_imports);
    EXPECT_EQ(imports_as_ann, c.imports_as_ann);
    // The current files are made all the same.
    EXPECT_EQ(attributes_of(volume + "/Library/ODBC/odbc.ini"), c.current_file);
  }
}

// A home of "/" would be the system's own folder; a home shared with an
// account handled before would be that account's.
TEST_F(HostileTree, AnAccountIsMigratedOnlyInAHomeOfItsOwn) {
  const Strings system_before = snapshot(*box, "/Library/ODBC");
  box->add_account({"rooted", 503, kStaff, "/"});
  box->add_account({"bob", kBob, kStaff, kAnnHome});       // ann's home, bob's name
  box->add_account({"ann2", kAnn, kStaff, kAnnHome});      // ann's id and home again
  box->add_account({"carl", 504, kStaff, "/Users/carl"});  // a home root owns
  box->make_dir("/Users/carl/Library/Preferences", 0755);

  run_migration_only();

  EXPECT_EQ(snapshot(*box, "/Library/ODBC"), system_before);
  EXPECT_EQ(attributes_of(kAnnHome + "/Library/ODBC"), "dir 0755 501:20");
  EXPECT_EQ(attributes_of(kAnnHome + "/Library/ODBC/odbc.ini"), "file 0644 501:20");
  EXPECT_EQ(attributes_of("/Users/carl/Library/ODBC"), "missing");
  EXPECT_EQ(imports(), (Strings{"uid=501 [" + kAnnHome + "/Library/Preferences/ODBC.preference] [" +
                                kAnnHome + "/Library/ODBC/odbc.ini]"}));
}

// The import tool would wait on a FIFO for a writer that never comes.
TEST_F(HostileTree, FifosAsLegacyFilesAreSkippedAndTheRunGoesOn) {
  plant_fifo(kAnnHome + "/Library/Preferences/ODBC.preference");
  box->write_file(kAnnHome + "/Library/Preferences/ODBC Installer.preference", "[drivers]\n", 0600,
                  kAnn, kStaff);
  plant_fifo("/Library/Preferences/ODBC.preference");

  run_migration_only();

  EXPECT_EQ(imports(),
            (Strings{"uid=501 [" + kAnnHome + "/Library/Preferences/ODBC Installer.preference] [" +
                     kAnnHome + "/Library/ODBC/odbcinst.ini]"}));
  EXPECT_EQ(attributes_of(kAnnHome + "/Library/Preferences/ODBC.preference"), "fifo 0644 0:0");
}

// The outcome line goes to the log only when the log is a plain file in a
// folder no one else can change; else to standard error, and nothing that
// a planted name points at is touched.
TEST_F(HostileTree, TheReportLogIsUsedOnlyWhereNoOneElseCanPlantIt) {
  struct Case {
    std::string what;
    std::function<void(HostileTree&)> plant;
    bool logged;
  };
  const Case cases[] = {
      {"a folder only root can write, no log yet",
       [](HostileTree& t) { t.box->make_dir("/nonexist", 0755); }, true},
      {"a link to a root-only file in a folder anyone can write",
       [](HostileTree& t) {
         t.box->make_dir("/nonexist", 0777);
         t.plant_link("/secret/file", "/nonexist/qad.log");
       },
       false},
      {"a link to a file that does not exist yet",
       [](HostileTree& t) {
         t.box->make_dir("/nonexist", 0777);
         t.plant_link("/secret/new", "/nonexist/qad.log");
       },
       false},
      {"a FIFO nobody reads",
       [](HostileTree& t) {
         t.box->make_dir("/nonexist", 0777);
         t.plant_fifo("/nonexist/qad.log");
       },
       false},
      {"a plain log in a folder anyone can write",
       [](HostileTree& t) {
         t.box->make_dir("/nonexist", 01777);
         t.box->write_file("/nonexist/qad.log", "", 0644, kAnn, kStaff);
       },
       false},
      {"a hard link to a root-only file",
       [](HostileTree& t) {
         t.box->make_dir("/nonexist", 0755);
         t.plant_hard_link("/secret/file", "/nonexist/qad.log");
       },
       false},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_box(std::string("_").append(std::to_string(++number)));
    c.plant(*this);
    const Strings secret_before = snapshot(*box, "/secret");
    const std::string log_before = attributes_of("/nonexist/qad.log");

    RunOptions hidden;
    hidden.hide_driver_manager = true;
    const RunResult result = run({"-postinstall", "/"}, hidden);

    EXPECT_EQ(snapshot(*box, "/secret"), secret_before);
    if (c.logged) {
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(box->read_file("/nonexist/qad.log"), kNoDriverManager);
      EXPECT_EQ(attributes_of("/nonexist/qad.log"), "file 0644 0:0");
    } else {
      EXPECT_EQ(result.err, kNoDriverManager);
      EXPECT_EQ(attributes_of("/nonexist/qad.log"), log_before);
    }
  }
}

// Root starts the installer from an interactive shell, with a secret in its
// environment and a private working folder. ann's import child runs with
// her ids, so she could attach to it: it must hold no terminal, no
// descriptor, no folder and no variable of root's.
TEST_F(HostileTree, ImportChildrenInheritNothingOfTheRun) {
  box->write_file(kTool, test_support::read_file(ZEPHRANE_IMPORT_PROBE), 0755);
  box->write_file("/var/tmp/probe.log", "", 0666);
  box->write_file("/Library/Preferences/ODBC.preference", "[system]\n");
  box->make_dir("/var/root/private", 0700);
  RunOptions options;
  options.hide_driver_manager = true;
  options.env = {"SECRET_TOKEN=root-only", "TERM=dumb"};
  options.binds = {std::string(ZEPHRANE_STAGE_DIR) + ":/opt/zephrane"};
  // tty(1) shows that the run itself had a terminal to lose.
  const std::string inner = "tty > /var/tmp/tty.txt; exec " + std::string(sandbox::kProgram) +
                            " -postinstall / 2>/var/tmp/err.txt";
  const RunResult result = box->run(
      {"/bin/sh", "-c",
       "cd /var/root/private && exec /usr/bin/script -qec \"$0\" /dev/null < /dev/null", inner},
      options);
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_TRUE(box->read_file("/var/tmp/tty.txt").starts_with("/dev/pts/"))
      << "the run had no terminal: " << box->read_file("/var/tmp/tty.txt");
  EXPECT_EQ(box->read_file("/var/tmp/err.txt"), kNoDriverManager);

  struct Expected {
    std::string input;
    std::string uid;
    Strings env;
  };
  const Expected runs[] = {
      {"/Library/Preferences/ODBC.preference",
       "0",
       {"HOME=/var/root", "LOGNAME=root", "PATH=/usr/bin:/bin", "USER=root"}},
      {kAnnHome + "/Library/Preferences/ODBC.preference",
       "501",
       {"HOME=/Users/ann", "LOGNAME=ann", "PATH=/usr/bin:/bin", "USER=ann"}},
  };
  std::istringstream log(box->read_file("/var/tmp/probe.log"));
  for (const Expected& expected : runs) {
    SCOPED_TRACE(expected.input);
    std::string line;
    ASSERT_TRUE(std::getline(log, line));
    EXPECT_EQ(line, "run " + expected.input);
    Strings facts, env, descriptors;
    while (std::getline(log, line) && line != "end") {
      if (line.starts_with("env ")) {
        env.push_back(line.substr(4));
      } else if (line.starts_with("fd ")) {
        descriptors.push_back(line);
      } else {
        facts.push_back(line);
      }
    }
    std::sort(env.begin(), env.end());
    EXPECT_EQ(facts, (Strings{"uid " + expected.uid, "session-leader yes", "terminal 0", "cwd /"}));
    EXPECT_EQ(env, expected.env);
    EXPECT_EQ(descriptors, (Strings{"fd 0 /dev/null", "fd 1 /dev/null", "fd 2 /dev/null"}));
  }
  std::string rest;
  EXPECT_FALSE(std::getline(log, rest)) << "more imports than expected: " << rest;
}

// ann can stop her own import child, or her legacy file can make the tool
// wait: the run kills the child's whole process group at the deadline and
// goes on as after a failed import.
TEST_F(HostileTree, AnImportThatNeverEndsCostsTheRunOnlyItsDeadline) {
  struct Case {
    std::string what;
    std::string tool;
  };
  const Case cases[] = {
      {"a tool that stops itself", "#!/bin/sh\necho $$ > /var/tmp/pids\nkill -STOP $$\n"},
      {"a tool whose child sleeps for an hour",
       "#!/bin/sh\necho $$ > /var/tmp/pids\nsleep 3600 &\necho $! >> /var/tmp/pids\nwait\n"},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_box(std::string("_").append(std::to_string(++number)));
    box->write_file(kTool, c.tool, 0755);
    box->write_file("/var/tmp/pids", "", 0666);

    const RunResult result = run({"-postinstall", "/"});

    EXPECT_EQ(result.err, "OK\n");
    EXPECT_NE(box->read_file("/Library/ODBC/odbcinst.ini").find("[Halvoren Zephrane ODBC Driver]"),
              std::string::npos)
        << "the run did not go on to register the drivers";
    std::istringstream pids(box->read_file("/var/tmp/pids"));
    int seen = 0;
    for (pid_t pid; pids >> pid; ++seen) EXPECT_FALSE(process_alive(pid)) << "pid " << pid;
    EXPECT_GE(seen, 1) << "the tool never ran";
  }
}

// A tool without a "#!" line is run by the shell, as execlp would run it.
TEST_F(HostileTree, AToolWithoutAnInterpreterLineRunsThroughTheShell) {
  box->write_file(kTool, "echo \"uid=$(id -u) [$2] [$4]\" >> /var/tmp/imports.log\n", 0755);

  run_migration_only();

  EXPECT_EQ(imports(), (Strings{"uid=501 [" + kAnnHome + "/Library/Preferences/ODBC.preference] [" +
                                kAnnHome + "/Library/ODBC/odbc.ini]"}));
}

// Anyone who can read the system's odbc.ini can hold a lock on it. The
// upgrade's import through our own tool gives up after its bounded wait,
// leaves the file as it was, and the run ends as usual.
TEST_F(HostileTree, AHeldLockOnTheSystemFileDoesNotHoldUpTheRun) {
  box->write_file(kTool, test_support::read_file(ZEPHRANE_ODBCIMPORT), 0755);
  box->write_file("/Library/Preferences/ODBC.preference", "[Legacy]\nDriver = /old.so\n");
  const std::string before = box->read_file("/Library/ODBC/odbc.ini");
  const std::string holder_pid = box->host("/var/tmp/holder.pid");
  RunOptions options;
  options.hide_driver_manager = true;
  // The holder keeps the lock on its own descriptor and is the process whose
  // pid is noted, so ending it lets the lock go.
  options.setup =
      "sh -c 'exec 9< \"$ROOT/Library/ODBC/odbc.ini\"; flock -s 9; exec sleep 300' "
      ">/dev/null 2>&1 & echo $! > '" +
      holder_pid + "'";

  run({"-postupgrade", "/"}, options);

  const pid_t holder = std::stoi(box->read_file("/var/tmp/holder.pid"));
  EXPECT_TRUE(process_alive(holder)) << "the lock was let go before the run ended";
  EXPECT_EQ(box->read_file("/Library/ODBC/odbc.ini"), before);
  if (holder > 0) ::kill(holder, SIGKILL);
}

}  // namespace
