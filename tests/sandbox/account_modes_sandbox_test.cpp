// The modes and owners a root run leaves on accounts' configuration files,
// each case written as the attack or the install it stands for: mallory,
// who shares the ordinary users' group with everyone, spins on bob's files
// during a home install of bob's; she renames bob's file into her own
// folder for the run to hand her; bob keeps a password in a 0600 odbc.ini.
// The accounts: ann 501, mallory 502, bob 503, all in group 20.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "expected_drivers.h"
#include "file_bytes.h"
#include "sandbox.h"

namespace {

using sandbox::attributes;
using sandbox::kManagers;
using sandbox::Manager;
using sandbox::RunOptions;
using sandbox::RunResult;
using sandbox::Sandbox;
using Strings = std::vector<std::string>;

constexpr uid_t kAnn = 501;
constexpr uid_t kMallory = 502;
constexpr uid_t kBob = 503;
constexpr gid_t kStaff = 20;

constexpr const char* kTool = "/Library/Application Support/Quenthal/bin/odbcimport";
constexpr const char* kImportLog = "/var/tmp/imports.log";
constexpr const char* kSpinner = "/opt/spinner/write_spinner";
constexpr const char* kSpinFolder = "/var/tmp/spin";

// Notes who it ran as, with which file-creation mask, for which output and
// whether for the system, waits as long as /var/tmp/import-seconds says,
// then carries the input into the output as a real import would.
constexpr const char* kSlowTool =
    "#!/bin/sh\n"
    "printf 'uid=%s umask=%s [%s] %s\\n' \"$(id -u)\" \"$(umask)\" \"$4\" \"${5:-}\" "
    ">> /var/tmp/imports.log\n"
    "sleep \"$(cat /var/tmp/import-seconds 2>/dev/null || echo 0)\"\n"
    "cat \"$2\" >> \"$4\"\n";

const std::string kBobHome = "/Users/bob";
const std::string kBobOdbc = kBobHome + "/Library/ODBC";
const std::string kSecretSources =
    "[ODBC Data Sources]\nSales = PostgreSQL Unicode\n\n[Sales]\nDriver = PostgreSQL Unicode\n"
    "Server = db1\nUID = bob\nPWD = s3cret\n";

std::string file_attributes(mode_t mode, uid_t uid, gid_t gid = kStaff) {
  char text[64];
  std::snprintf(text, sizeof text, "file %04o %u:%u", unsigned(mode), unsigned(uid), unsigned(gid));
  return text;
}

// Everything below `inside` that group or others may write, links aside.
Strings writable_by_others(const Sandbox& box, const std::string& inside) {
  Strings found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(box.host(inside))) {
    struct stat status {};
    if (::lstat(entry.path().c_str(), &status) != 0 || S_ISLNK(status.st_mode)) continue;
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) found.push_back(entry.path().string());
  }
  return found;
}

// The umask the test's runs start with, for the test's life: modes must come
// from the program, not from whatever umask the suite was started with.
class TestUmask {
 public:
  TestUmask() : previous_(::umask(022)) {}
  ~TestUmask() { ::umask(previous_); }
  TestUmask(const TestUmask&) = delete;
  TestUmask& operator=(const TestUmask&) = delete;

 private:
  mode_t previous_;
};

class AccountTrees {
 public:
  void lay_out(const std::string& name) {
    box = std::make_unique<Sandbox>(name);
    box->make_dir("/Library/ODBC", 0775, 0, 80);
    box->write_file("/Library/ODBC/odbc.ini", "", 0664, 0, 80);
    box->make_dir("/Library/Preferences");
    box->make_dir("/var/tmp", 01777);
    box->write_file(kImportLog, "", 0666);
    box->write_file(kTool, kSlowTool, 0755);
  }

  // An account of the ordinary users' group whose home, Library and
  // Library/ODBC others may look into, as many accounts leave them.
  void add_user(const std::string& name, uid_t uid) {
    const std::string home = "/Users/" + name;
    box->add_account({name, uid, kStaff, home});
    box->make_dir(home, 0755, uid, kStaff);
    box->make_dir(home + "/Library", 0755, uid, kStaff);
    box->make_dir(home + "/Library/ODBC", 0755, uid, kStaff);
    box->make_dir(home + "/Library/Preferences", 0755, uid, kStaff);
  }

  // Everything runs with a file-creation mask of 000, which would leave
  // anything the run does not set on purpose writable by all.
  RunResult run_inside(const Strings& command, RunOptions options) const {
    options.binds.push_back(std::string(ZEPHRANE_STAGE_DIR) + ":/opt/zephrane");
    const mode_t mine = ::umask(0);
    RunResult result = box->run(command, options);
    ::umask(mine);
    EXPECT_EQ(result.status, 0) << result.err;
    return result;
  }
  RunResult run(const Strings& arguments, const RunOptions& options = {}) const {
    Strings command{sandbox::kProgram};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_inside(command, options);
  }

  Strings imports() const {
    Strings lines;
    std::istringstream in(box->read_file(kImportLog));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string attributes_of(const std::string& inside) const { return attributes(*box, inside); }

  std::unique_ptr<Sandbox> box;
};

// Against each driver manager, as a home install does its registration
// with the home owner's rights.
class HomeInstall : public ::testing::TestWithParam<Manager>, public AccountTrees {
 protected:
  void SetUp() override {
    SANDBOX_REQUIRED();
    lay_out(sandbox::current_test_name());
  }

 private:
  TestUmask umask_;
};

// mallory spins on open(O_RDWR) of bob's two files from before a root run
// of "-postinstall /Users/bob" until after its end. ann's import, which
// comes between the home's destination step and bob's own account step,
// takes a second. Not one open may succeed.
TEST_P(HomeInstall, AnAccountSpinningOnTheHomesFilesNeverGetsToWriteThem) {
  add_user("ann", kAnn);
  box->write_file("/Users/ann/Library/Preferences/ODBC.preference", "[Ann's]\n", 0600, kAnn,
                  kStaff);
  add_user("bob", kBob);
  box->write_file(kBobOdbc + "/odbc.ini", kSecretSources, 0644, kBob, kStaff);
  add_user("mallory", kMallory);
  box->make_dir(kSpinFolder, 0755, kMallory, kStaff);
  box->write_file("/var/tmp/import-seconds", "1\n");
  const std::string spin(kSpinFolder);

  RunOptions options = sandbox::options_for(GetParam());
  options.binds.push_back(std::string(ZEPHRANE_WRITE_SPINNER) + ":" + kSpinner);
  const std::string script =
      "/usr/bin/setpriv --reuid=502 --regid=20 --clear-groups -- " + std::string(kSpinner) + " " +
      spin + " " + kBobOdbc + "/odbc.ini " + kBobOdbc +
      "/odbcinst.ini &\n"
      "spinner=$!\n"
      "tries=0\n"
      "while [ ! -e " +
      spin + "/ready ] && [ $tries -lt 1000 ]; do sleep 0.01; tries=$((tries + 1)); done\n" +
      sandbox::kProgram + " -postinstall " + kBobHome + "\n" + "touch " + spin +
      "/stop\n"
      "wait $spinner\n";
  const RunResult result = run_inside({"/bin/sh", "-c", script}, options);

  EXPECT_EQ(result.err, "OK\n");
  const std::string spun = box->read_file(spin + "/result");
  EXPECT_TRUE(spun.starts_with("rounds=")) << "the spinner did not run: " << spun;
  EXPECT_NE(spun.find(" writable=0 "), std::string::npos) << spun;
  EXPECT_EQ(attributes_of(kBobOdbc + "/odbc.ini"), file_attributes(0644, kBob));
  EXPECT_EQ(attributes_of(kBobOdbc + "/odbcinst.ini"), file_attributes(0644, kBob));
  EXPECT_NE(box->read_file(kBobOdbc + "/odbcinst.ini").find("[" + std::string(expected::kAnsi)),
            std::string::npos)
      << "the drivers were not registered in bob's home";
  EXPECT_NE(box->read_file(kBobOdbc + "/odbc.ini").find("s3cret"), std::string::npos);
  EXPECT_EQ(imports(), Strings{"uid=501 umask=0022 [/Users/ann/Library/ODBC/odbc.ini] "});
  EXPECT_EQ(writable_by_others(*box, kBobHome), Strings{});
}

// A home install, run by root or by the account itself: bob's 0600 odbc.ini
// holding a password stays 0600 with the default data source added, and the
// files the run makes are 0644 and bob's.
TEST_P(HomeInstall, AsRootAndAsItsAccountLeavesTheAccountsOwnModes) {
  for (const bool as_bob : {false, true}) {
    SCOPED_TRACE(as_bob ? "run by bob" : "run by root");
    lay_out(sandbox::current_test_name() + (as_bob ? "_bob" : "_root"));
    add_user("bob", kBob);
    box->write_file(kBobOdbc + "/odbc.ini", kSecretSources, 0600, kBob, kStaff);
    box->write_file(kBobHome + "/Library/Preferences/ODBC Installer.preference",
                    "[Bob's Driver]\nDriver = /opt/bob.so\n", 0600, kBob, kStaff);
    RunOptions options = sandbox::options_for(GetParam());
    if (as_bob) {
      options.as = "503:20";
      options.env = {"COMMAND_LINE_INSTALL=1"};
    }

    EXPECT_EQ(run({"-postinstall", kBobHome}, options).err, "OK\n");

    EXPECT_EQ(attributes_of(kBobOdbc), "dir 0755 503:20");
    EXPECT_EQ(attributes_of(kBobOdbc + "/odbc.ini"), file_attributes(0600, kBob));
    EXPECT_EQ(attributes_of(kBobOdbc + "/odbcinst.ini"), file_attributes(0644, kBob));
    const std::string sources = box->read_file(kBobOdbc + "/odbc.ini");
    EXPECT_NE(sources.find("s3cret"), std::string::npos) << sources;
    EXPECT_NE(sources.find("[Local Zephrane]"), std::string::npos) << sources;
    const std::string registry = box->read_file(kBobOdbc + "/odbcinst.ini");
    EXPECT_NE(registry.find("[Bob's Driver]"), std::string::npos) << registry;
    EXPECT_NE(registry.find("[" + std::string(expected::kAnsi) + "]"), std::string::npos)
        << registry;
    for (const std::string& line : imports()) {
      EXPECT_TRUE(line.starts_with("uid=503 umask=0022 ")) << line;
    }
    EXPECT_FALSE(imports().empty());
    EXPECT_EQ(writable_by_others(*box, kBobHome), Strings{});
  }
}

INSTANTIATE_TEST_SUITE_P(DriverManagers, HomeInstall, ::testing::ValuesIn(kManagers),
                         [](const auto& info) { return std::string(info.param.name); });

class AccountFiles : public ::testing::Test, public AccountTrees {
 protected:
  void SetUp() override {
    SANDBOX_REQUIRED();
    lay_out(sandbox::current_test_name());
  }

 private:
  TestUmask umask_;
};

// A plain root run over accounts that chose their own modes: each keeps
// its mode less group and other write, and its content.
TEST_F(AccountFiles, APlainRootRunKeepsEachAccountsModeLessGroupAndOtherWrite) {
  struct Case {
    std::string name;
    uid_t uid;
    mode_t mode;
    mode_t mode_after;
  };
  const Case cases[] = {
      {"bob", kBob, 0600, 0600},   // a password inside
      {"carol", 504, 0666, 0644},  // writable by all
      {"dave", 505, 0640, 0640},   // readable by the group only
      {"erin", 506, 0664, 0644},   // writable by the group
      {"frank", 507, 0400, 0400},  // read-only to its owner
  };
  for (const Case& c : cases) {
    add_user(c.name, c.uid);
    const std::string odbc = "/Users/" + c.name + "/Library/ODBC";
    box->write_file(odbc + "/odbc.ini", kSecretSources, c.mode, c.uid, kStaff);
    box->write_file(odbc + "/odbcinst.ini", "[Own Driver]\n", c.mode, c.uid, kStaff);
  }

  EXPECT_EQ(run({"-postinstall", "/"}).err, "OK\n");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string odbc = "/Users/" + c.name + "/Library/ODBC";
    EXPECT_EQ(attributes_of(odbc + "/odbc.ini"), file_attributes(c.mode_after, c.uid));
    EXPECT_EQ(attributes_of(odbc + "/odbcinst.ini"), file_attributes(c.mode_after, c.uid));
    EXPECT_EQ(box->read_file(odbc + "/odbc.ini"), kSecretSources);
  }
  EXPECT_EQ(attributes_of("/Library/ODBC/odbc.ini"), "file 0664 0:80");
  EXPECT_EQ(attributes_of("/Library/ODBC/odbcinst.ini"), "file 0664 0:80");
}

// bob's 0600 file lies in a shared project folder that anyone in staff can
// write; mallory moves it to her own odbc.ini, and leaves a file of root's
// as her odbcinst.ini. Neither a plain root run nor a home install of hers
// hands them to her, changes them or imports into them.
TEST_F(AccountFiles, AFileRenamedIntoAnAccountsFolderIsNotHandedToIt) {
  const std::string mallory_odbc = "/Users/mallory/Library/ODBC";
  for (const std::string destination : {"/", "/Users/mallory"}) {
    SCOPED_TRACE(destination);
    lay_out(sandbox::current_test_name() + (destination == "/" ? "_system" : "_home"));
    add_user("mallory", kMallory);
    box->write_file("/Users/mallory/Library/Preferences/ODBC.preference", "[Mallory's]\n", 0600,
                    kMallory, kStaff);
    box->write_file("/Users/mallory/Library/Preferences/ODBC Installer.preference",
                    "[Mallory's Driver]\n", 0600, kMallory, kStaff);
    add_user("bob", kBob);
    box->make_dir("/Users/Shared/project", 02775, 0, kStaff);
    box->write_file("/Users/Shared/project/odbc.ini", kSecretSources, 0600, kBob, kStaff);
    box->write_file(mallory_odbc + "/odbcinst.ini", "[Root's]\n", 0600, 0, 0);

    const std::string script =
        "/usr/bin/setpriv --reuid=502 --regid=20 --clear-groups -- /bin/mv "
        "/Users/Shared/project/odbc.ini " +
        mallory_odbc + "/odbc.ini && exec " + sandbox::kProgram + " -postinstall " + destination;
    const RunResult result = run_inside({"/bin/sh", "-c", script}, {});

    ASSERT_EQ(attributes_of("/Users/Shared/project/odbc.ini"), "missing") << "the move failed";
    EXPECT_EQ(attributes_of(mallory_odbc + "/odbc.ini"), file_attributes(0600, kBob));
    EXPECT_EQ(box->read_file(mallory_odbc + "/odbc.ini"), kSecretSources);
    EXPECT_EQ(attributes_of(mallory_odbc + "/odbcinst.ini"), file_attributes(0600, 0, 0));
    EXPECT_EQ(box->read_file(mallory_odbc + "/odbcinst.ini"), "[Root's]\n");
    for (const std::string& line : imports()) {
      EXPECT_EQ(line.find(mallory_odbc), std::string::npos) << "imported into: " << line;
    }
    // Whatever the driver manager, working as mallory, could not write in
    // the home install: the run still ends with one line.
    const bool one_line = result.err == "OK\n" || (result.err.starts_with("Failed (") &&
                                                   result.err.find('\n') + 1 == result.err.size());
    EXPECT_TRUE(one_line) << result.err;
    if (destination == "/") {
      EXPECT_EQ(result.err, "OK\n");
    }
  }
}

// ann owns the volume she installs to; its legacy files are the system's
// pair there and are imported, through the real import tool, as ann.
TEST_F(AccountFiles, ADestinationAnAccountOwnsHasItsSystemLegacyFilesImportedAsThatAccount) {
  const std::string volume = "/Volumes/Mine";
  box->write_file(kTool, test_support::read_file(ZEPHRANE_ODBCIMPORT), 0755);
  add_user("ann", kAnn);
  box->make_dir(volume, 0755, kAnn, kStaff);
  box->make_dir(volume + "/Library/Preferences", 0755, kAnn, kStaff);
  box->make_dir(volume + "/Library", 0755, kAnn, kStaff);
  box->write_file(volume + "/Library/Preferences/ODBC.preference",
                  "[Legacy Sales]\nDriver = PostgreSQL Unicode\nServer = old-db\n", 0644, kAnn,
                  kStaff);
  box->write_file(volume + "/Library/Preferences/ODBC Installer.preference",
                  "[Legacy Driver]\nDriver = /opt/legacy.so\n", 0644, kAnn, kStaff);

  EXPECT_EQ(run({"-postinstall", volume}).err, "OK\n");

  const std::string odbc = volume + "/Library/ODBC";
  EXPECT_EQ(attributes_of(odbc), "dir 0755 501:20");
  EXPECT_EQ(attributes_of(odbc + "/odbc.ini"), file_attributes(0644, kAnn));
  EXPECT_EQ(attributes_of(odbc + "/odbcinst.ini"), file_attributes(0644, kAnn));
  const std::string sources = box->read_file(odbc + "/odbc.ini");
  EXPECT_NE(sources.find("[Legacy Sales]"), std::string::npos) << sources;
  EXPECT_NE(sources.find("old-db"), std::string::npos) << sources;
  const std::string registry = box->read_file(odbc + "/odbcinst.ini");
  EXPECT_NE(registry.find("[Legacy Driver]"), std::string::npos) << registry;
  EXPECT_NE(registry.find("[" + std::string(expected::kAnsi) + "]"), std::string::npos) << registry;
}

}  // namespace
