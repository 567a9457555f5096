// The installed program's migration of the legacy preference files, for the
// system and for accounts, against a test user database and a stand-in
// import tool that records how it was run. Homes are also laid out the way a
// hostile account would lay them out.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sandbox.h"

namespace {

using sandbox::Sandbox;
using Strings = std::vector<std::string>;

constexpr const char* kTool = "/Library/Application Support/Quenthal/bin/odbcimport";
constexpr const char* kImportLog = "/var/tmp/imports.log";

// Records one line per run with the ids it ran with, the path it was run by
// and its arguments, then carries the input into the output as a real
// import would, or adds "refused" to the record when it may not.
constexpr const char* kStandInTool =
    "#!/bin/sh\n"
    "{ printf 'uid=%s gid=%s groups=%s' \"$(id -u)\" \"$(id -g)\" \"$(id -G)\"\n"
    "  printf ' [%s]' \"$0\" \"$@\"; printf '\\n'; } >> /var/tmp/imports.log\n"
    "cat \"$2\" 2>/dev/null >> \"$4\" || echo \"refused\" >> /var/tmp/imports.log\n";

constexpr uid_t kAnn = 501;
constexpr uid_t kBob = 502;
constexpr uid_t kCarl = 503;
constexpr gid_t kStaff = 20;

const std::string kAnnHome = "/Users/ann";

using sandbox::attributes;
using sandbox::snapshot;

class Migration : public ::testing::Test {
 protected:
  void SetUp() override {
    SANDBOX_REQUIRED();
    // The layout below must be reachable by the accounts, whatever umask ctest has.
    previous_umask_ = ::umask(022);
    fresh_box("");
  }
  // Tests that walk a table take a fresh sandbox for each case.
  void fresh_box(const std::string& suffix) {
    box = std::make_unique<Sandbox>(sandbox::current_test_name() + suffix);
    box->make_dir("/Library/Preferences");
    box->write_file(kImportLog, "", 0666);
  }
  void TearDown() override { ::umask(previous_umask_); }

  void install_stand_in_tool() { box->write_file(kTool, kStandInTool, 0755); }

  // An account of the ordinary users' group with its home, Library and
  // Library/Preferences, owned by it.
  void add_user(const std::string& name, uid_t uid, gid_t gid = kStaff) {
    const std::string home = "/Users/" + name;
    box->add_account({name, uid, gid, home});
    box->make_dir(home, 0755, uid, gid);
    box->make_dir(home + "/Library", 0700, uid, gid);
    box->make_dir(home + "/Library/Preferences", 0700, uid, gid);
  }
  void add_legacy(const std::string& base, const std::string& name, uid_t uid, gid_t gid) {
    box->write_file(base + "/Library/Preferences/" + name, "[" + name + " of " + base + "]\n", 0600,
                    uid, gid);
  }

  // The installed program with a umask that would spoil the files' modes if
  // they were not set explicitly.
  sandbox::RunResult run(const Strings& arguments = {"-postinstall", "/"},
                         sandbox::RunOptions options = {}) {
    const mode_t mine = ::umask(027);
    sandbox::RunResult result = box->run_program(arguments, options);
    ::umask(mine);
    EXPECT_EQ(result.status, 0);
    return result;
  }
  // The migration alone: without a driver manager the run stops right after it.
  void run_migration_only(const Strings& arguments = {"-postinstall", "/"}) {
    sandbox::RunOptions hidden;
    hidden.hide_driver_manager = true;
    EXPECT_EQ(run(arguments, hidden).err, "Failed (No ODBC Driver Manager found)\n");
  }

  Strings imports() const {
    Strings lines;
    const std::string log = box->read_file(kImportLog);
    for (std::size_t at = 0, end; at < log.size(); at = end + 1) {
      end = log.find('\n', at);
      lines.push_back(log.substr(at, end - at));
    }
    return lines;
  }
  std::string attributes_of(const std::string& inside) const { return attributes(*box, inside); }

  std::unique_ptr<Sandbox> box;

 private:
  mode_t previous_umask_ = 022;
};

TEST_F(Migration, SystemAndAccountsGetTheirFilesModesOwnersAndImports) {
  install_stand_in_tool();
  add_legacy("", "ODBC.preference", 0, 0);
  add_legacy("", "ODBC Installer.preference", 0, 0);
  add_user("ann", kAnn);
  add_legacy(kAnnHome, "ODBC.preference", kAnn, kStaff);
  add_legacy(kAnnHome, "ODBC Installer.preference", kAnn, kStaff);
  add_user("bob", kBob);        // no legacy files
  add_user("carl", kCarl, 21);  // not an ordinary user

  run_migration_only();

  // The folder is made with its mode as the umask leaves it; files get theirs exactly.
  EXPECT_EQ(attributes_of("/Library/ODBC"), "dir 0750 0:0");
  EXPECT_EQ(attributes_of("/Library/ODBC/odbc.ini"), "file 0664 0:80");
  EXPECT_EQ(attributes_of("/Library/ODBC/odbcinst.ini"), "file 0664 0:80");
  EXPECT_EQ(box->read_file("/Library/ODBC/odbc.ini"), "[ODBC.preference of ]\n");
  EXPECT_EQ(box->read_file("/Library/ODBC/odbcinst.ini"), "[ODBC Installer.preference of ]\n");

  EXPECT_EQ(attributes_of("/Users/ann/Library/ODBC"), "dir 0750 501:20");
  EXPECT_EQ(attributes_of("/Users/ann/Library/ODBC/odbc.ini"), "file 0644 501:20");
  EXPECT_EQ(attributes_of("/Users/ann/Library/ODBC/odbcinst.ini"), "file 0644 501:20");
  EXPECT_EQ(box->read_file("/Users/ann/Library/ODBC/odbc.ini"),
            "[ODBC.preference of /Users/ann]\n");
  EXPECT_EQ(box->read_file("/Users/ann/Library/ODBC/odbcinst.ini"),
            "[ODBC Installer.preference of /Users/ann]\n");

  EXPECT_EQ(attributes_of("/Users/bob/Library/ODBC"), "dir 0750 502:20");
  EXPECT_EQ(attributes_of("/Users/bob/Library/ODBC/odbc.ini"), "file 0644 502:20");
  EXPECT_EQ(box->read_file("/Users/bob/Library/ODBC/odbc.ini"), "");
  EXPECT_EQ(attributes_of("/Users/bob/Library/ODBC/odbcinst.ini"), "missing");

  EXPECT_EQ(attributes_of("/Users/carl/Library/ODBC"), "missing");

  const Strings lines = imports();
  ASSERT_EQ(lines.size(), 4u);
  const std::string tool = std::string(" [") + kTool + "]";
  EXPECT_TRUE(lines[0].starts_with("uid=0 gid=0 ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(tool + " [-input] [/Library/Preferences/ODBC.preference]"
                                        " [-output] [/Library/ODBC/odbc.ini] [-system]"))
      << lines[0];
  EXPECT_TRUE(lines[1].starts_with("uid=0 gid=0 ")) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(tool + " [-input] [/Library/Preferences/ODBC Installer.preference]"
                                        " [-output] [/Library/ODBC/odbcinst.ini] [-system]"))
      << lines[1];
  EXPECT_EQ(lines[2], "uid=501 gid=20 groups=20" + tool +
                          " [-input] [/Users/ann/Library/Preferences/ODBC.preference]"
                          " [-output] [/Users/ann/Library/ODBC/odbc.ini]");
  EXPECT_EQ(lines[3], "uid=501 gid=20 groups=20" + tool +
                          " [-input] [/Users/ann/Library/Preferences/ODBC Installer.preference]"
                          " [-output] [/Users/ann/Library/ODBC/odbcinst.ini]");
}

TEST_F(Migration, AccountsImportRunsWithTheAccountsGroupsGroupAndUserIds) {
  install_stand_in_tool();
  add_user("ann", kAnn);
  add_legacy(kAnnHome, "ODBC.preference", kAnn, kStaff);
  add_legacy(kAnnHome, "ODBC Installer.preference", kAnn, kStaff);
  // ann also belongs to "devs"; root's own groups must not reach her import.
  box->write_file("/.sandbox/etc/group",
                  "wheel:x:0:root\nstaff:x:20:\nadmin:x:80:root\ndevs:x:600:ann\n"
                  "nogroup:x:65534:\n");

  run_migration_only();

  const Strings lines = imports();
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    EXPECT_TRUE(line.starts_with("uid=501 gid=20 groups=20 600 [")) << line;
  }
}

TEST_F(Migration, RunWithoutRootImportsOnlyItsOwnAccountsFiles) {
  install_stand_in_tool();
  add_user("ann", kAnn);
  add_legacy(kAnnHome, "ODBC.preference", kAnn, kStaff);
  add_user("bob", kBob);
  add_legacy("/Users/bob", "ODBC.preference", kBob, kStaff);

  // Started by ann herself, told not to ask for rights.
  sandbox::RunOptions as_ann;
  as_ann.as = std::to_string(kAnn) + ":" + std::to_string(kStaff);
  as_ann.env = {"COMMAND_LINE_INSTALL="};
  as_ann.hide_driver_manager = true;
  EXPECT_EQ(run({"-postinstall", "/"}, as_ann).err, "Failed (No ODBC Driver Manager found)\n");

  EXPECT_EQ(imports(), Strings{"uid=501 gid=20 groups=20 [" + std::string(kTool) +
                               "] [-input] [/Users/ann/Library/Preferences/ODBC.preference]"
                               " [-output] [/Users/ann/Library/ODBC/odbc.ini]"});
  EXPECT_EQ(box->read_file("/Users/ann/Library/ODBC/odbc.ini"),
            "[ODBC.preference of /Users/ann]\n");
  EXPECT_EQ(attributes_of("/Users/bob/Library/ODBC"), "missing");
}

TEST_F(Migration, ExistingCurrentFilesKeepTheirContentAndRootsFilesInAHomeStayRoots) {
  install_stand_in_tool();
  box->make_dir("/Library/ODBC", 0700);
  box->write_file("/Library/ODBC/odbcinst.ini", "[System Driver]\n", 0600);
  add_user("ann", kAnn);
  // Left by some earlier tool, owned by root and closed to ann: the folder is
  // handed to her, the files are not hers and stay as they are.
  box->make_dir("/Users/ann/Library/ODBC", 0700, 0, 0);
  box->write_file("/Users/ann/Library/ODBC/odbc.ini", "[My DSN]\n", 0600);
  box->write_file("/Users/ann/Library/ODBC/odbcinst.ini", "[My Driver]\n", 0600);

  run_migration_only();

  EXPECT_EQ(attributes_of("/Library/ODBC"), "dir 0700 0:0");  // an existing folder keeps its mode
  EXPECT_EQ(attributes_of("/Library/ODBC/odbcinst.ini"), "file 0664 0:80");
  EXPECT_EQ(box->read_file("/Library/ODBC/odbcinst.ini"), "[System Driver]\n");
  EXPECT_EQ(attributes_of("/Users/ann/Library/ODBC"), "dir 0700 501:20");
  EXPECT_EQ(attributes_of("/Users/ann/Library/ODBC/odbc.ini"), "file 0600 0:0");
  EXPECT_EQ(box->read_file("/Users/ann/Library/ODBC/odbc.ini"), "[My DSN]\n");
  EXPECT_EQ(attributes_of("/Users/ann/Library/ODBC/odbcinst.ini"), "file 0600 0:0");
  EXPECT_EQ(box->read_file("/Users/ann/Library/ODBC/odbcinst.ini"), "[My Driver]\n");
  EXPECT_EQ(imports(), Strings{});
}

TEST_F(Migration, HomeWithoutLibraryFolderGetsNothing) {
  install_stand_in_tool();
  box->add_account({"ann", kAnn, kStaff, kAnnHome});
  box->make_dir(kAnnHome, 0755, kAnn, kStaff);
  box->add_account({"gone", 504, kStaff, "/Users/gone"});  // a home that does not exist

  run_migration_only();

  EXPECT_EQ(snapshot(*box, kAnnHome), Strings{"/Users/ann dir 0755 501:20"});
  EXPECT_EQ(attributes_of("/Users/gone"), "missing");
  EXPECT_EQ(attributes_of("/Library/ODBC/odbc.ini"), "file 0664 0:80");
}

// Each case plants one trap in ann's home that points where ann must not
// reach: a root-only folder /secret, or the system's own /Library/ODBC.
// Nothing there may be created, chmod'ed, chown'ed, written or imported,
// and the pair the trap sits in is not imported.
TEST_F(Migration, HostileHomesCannotSteerTheMigrationOutsideTheHome) {
  const std::string odbc = kAnnHome + "/Library/ODBC";
  const std::string prefs = kAnnHome + "/Library/Preferences";
  struct Case {
    std::string name;
    std::function<void(Sandbox&)> plant;
    Strings imported;  // ann's import outputs, in order
  };
  const auto link = [](std::string target, std::string at) {
    return [=](Sandbox& b) {
      std::filesystem::remove_all(b.host(at));
      b.symlink(target, at);
      ASSERT_EQ(attributes(b, at), "link");
    };
  };
  const auto hard_link = [](std::string target, std::string at) {
    return [=](Sandbox& b) {
      ::unlink(b.host(at).c_str());
      ASSERT_EQ(::link(b.host(target).c_str(), b.host(at).c_str()), 0);
    };
  };
  const Case cases[] = {
      {"Library", link("/secret", kAnnHome + "/Library"), {}},
      {"Library/ODBC", link("/secret", odbc), {}},
      {"Library/ODBC to the system's", link("/Library/ODBC", odbc), {}},
      {"Library/Preferences", link("/secret", prefs), {}},
      {"odbc.ini", link("/secret/file", odbc + "/odbc.ini"), {"odbcinst.ini"}},
      {"odbc.ini dangling", link("/secret/new", odbc + "/odbc.ini"), {"odbcinst.ini"}},
      {"odbc.ini to the system's",
       link("/Library/ODBC/odbc.ini", odbc + "/odbc.ini"),
       {"odbcinst.ini"}},
      {"odbcinst.ini", link("/secret/file", odbc + "/odbcinst.ini"), {"odbc.ini"}},
      {"odbcinst.ini dangling", link("/secret/new", odbc + "/odbcinst.ini"), {"odbc.ini"}},
      {"ODBC.preference",
       link("/secret/ODBC.preference", prefs + "/ODBC.preference"),
       {"odbcinst.ini"}},
      {"ODBC Installer.preference",
       link("/secret/ODBC Installer.preference", prefs + "/ODBC Installer.preference"),
       {"odbc.ini"}},
      // Hard links, as a system without protected hard links lets an account make.
      {"odbc.ini hard link", hard_link("/secret/file", odbc + "/odbc.ini"), {"odbcinst.ini"}},
      // A second name of root's file is not ann's: it is not imported into,
      // and nothing is handed over.
      {"odbcinst.ini hard link", hard_link("/secret/file", odbc + "/odbcinst.ini"), {"odbc.ini"}},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_box(std::string("_").append(std::to_string(++number)));
    install_stand_in_tool();
    box->make_dir("/secret", 0700);
    box->write_file("/secret/file", "root only\n", 0600);
    box->write_file("/secret/ODBC.preference", "[root's data sources]\n", 0600);
    box->write_file("/secret/ODBC Installer.preference", "[root's drivers]\n", 0600);
    box->make_dir("/Library/ODBC", 0775);
    box->write_file("/Library/ODBC/odbc.ini", "[system]\n", 0664, 0, 80);
    box->write_file("/Library/ODBC/odbcinst.ini", "[system drivers]\n", 0664, 0, 80);
    add_user("ann", kAnn);
    add_legacy(kAnnHome, "ODBC.preference", kAnn, kStaff);
    add_legacy(kAnnHome, "ODBC Installer.preference", kAnn, kStaff);
    box->make_dir(odbc, 0755, kAnn, kStaff);
    c.plant(*box);
    const Strings secret_before = snapshot(*box, "/secret");
    const Strings system_before = snapshot(*box, "/Library/ODBC");

    run_migration_only();

    EXPECT_EQ(snapshot(*box, "/secret"), secret_before);
    EXPECT_EQ(snapshot(*box, "/Library/ODBC"), system_before);
    Strings imported;
    for (const std::string& line : imports()) {
      if (line.starts_with("uid=0 ")) continue;
      if (line == "refused") {
        imported.push_back(line);
        continue;
      }
      EXPECT_TRUE(line.starts_with("uid=501 gid=20 ")) << line;
      imported.push_back(line.substr(line.rfind('/') + 1, line.size() - line.rfind('/') - 2));
    }
    EXPECT_EQ(imported, c.imported);
  }
}

// A FIFO under the current file's name must not make the root process wait
// for a reader that never comes.
TEST_F(Migration, FifoInPlaceOfTheCurrentFileDoesNotHangTheRun) {
  add_user("ann", kAnn);
  box->make_dir(kAnnHome + "/Library/ODBC", 0755, kAnn, kStaff);
  ASSERT_EQ(::mkfifo(box->host(kAnnHome + "/Library/ODBC/odbc.ini").c_str(), 0644), 0);

  sandbox::RunOptions options;
  options.binds = {std::string(ZEPHRANE_STAGE_DIR) + ":/opt/zephrane"};
  options.hide_driver_manager = true;
  const sandbox::RunResult run = box->run(
      {"/usr/bin/timeout", "-s", "KILL", "120", sandbox::kProgram, "-postinstall", "/"}, options);

  EXPECT_EQ(run.status, 0) << "137 means the run hung and was killed";
  EXPECT_EQ(run.err, "Failed (No ODBC Driver Manager found)\n");
  EXPECT_EQ(attributes_of(kAnnHome + "/Library/ODBC/odbc.ini"), "fifo 0644 0:0");
}

TEST_F(Migration, MissingImportToolStillLetsTheRunSucceed) {
  add_legacy("", "ODBC.preference", 0, 0);
  add_legacy("", "ODBC Installer.preference", 0, 0);
  add_user("ann", kAnn);
  add_legacy(kAnnHome, "ODBC.preference", kAnn, kStaff);
  add_legacy(kAnnHome, "ODBC Installer.preference", kAnn, kStaff);

  EXPECT_EQ(run().err, "OK\n");

  EXPECT_EQ(attributes_of("/Library/ODBC/odbc.ini"), "file 0664 0:80");
  EXPECT_EQ(attributes_of("/Users/ann/Library/ODBC/odbc.ini"), "file 0644 501:20");
  EXPECT_EQ(box->read_file("/Users/ann/Library/ODBC/odbc.ini"), "");
  EXPECT_EQ(attributes_of("/Users/ann/Library/ODBC/odbcinst.ini"), "missing");
}

TEST_F(Migration, DestinationPrefixPlacesTheSystemFilesBelowItAndNotTheAccounts) {
  install_stand_in_tool();
  box->make_dir("/Volumes/Disk/Library/Preferences");
  add_legacy("/Volumes/Disk", "ODBC.preference", 0, 0);
  add_user("ann", kAnn);
  add_legacy(kAnnHome, "ODBC.preference", kAnn, kStaff);

  run_migration_only({"-postinstall", "/Volumes/Disk"});

  EXPECT_EQ(attributes_of("/Volumes/Disk/Library/ODBC/odbc.ini"), "file 0664 0:80");
  EXPECT_EQ(attributes_of("/Volumes/Disk/Library/ODBC/odbcinst.ini"), "file 0664 0:80");
  EXPECT_EQ(attributes_of("/Library/ODBC"), "missing");
  EXPECT_EQ(box->read_file("/Users/ann/Library/ODBC/odbc.ini"),
            "[ODBC.preference of /Users/ann]\n");
  const Strings lines = imports();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(
      lines[0].ends_with(" [-input] [/Volumes/Disk/Library/Preferences/ODBC.preference]"
                         " [-output] [/Volumes/Disk/Library/ODBC/odbc.ini] [-system]"))
      << lines[0];
}

// A machine that never had the driver manager's folder: the migration makes
// it, and the driver manager's own tool then finds both drivers and the
// default data source there.
TEST_F(Migration, FreshSystemEndsWithDriversAndDefaultDataSourceInPlace) {
  EXPECT_EQ(attributes_of("/Library/ODBC"), "missing");

  EXPECT_EQ(run().err, "OK\n");

  EXPECT_EQ(box->odbcinst({"-q", "-d"}).out,
            "[Halvoren Zephrane ODBC Driver]\n[Halvoren Zephrane ODBC Driver (Unicode)]\n");
  EXPECT_EQ(box->odbcinst({"-q", "-s"}).out, "[Local Zephrane]\n");
  EXPECT_EQ(attributes_of("/Library/ODBC/odbc.ini"), "file 0664 0:80");
  EXPECT_EQ(attributes_of("/Library/ODBC/odbcinst.ini"), "file 0664 0:80");
}

}  // namespace
