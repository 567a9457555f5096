// The installed program against the real driver managers, unixODBC and
// iODBC, one parameter of every test: what it registers, where, which data
// sources it repoints, and how each ending reads. Files are compared by the
// values they hold, since the two write their lines differently.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "expected_drivers.h"
#include "sandbox.h"

namespace {

using sandbox::Sandbox;
using Strings = std::vector<std::string>;

using expected::kAnsi;
using expected::kAnsiLibrary;
using expected::kUnicode;
using expected::kUnicodeLibrary;
const std::string kRootUserIni = std::string(sandbox::kRootHome) + "/Library/ODBC/odbc.ini";
const std::string kVolume = "/Volumes/Disk";

// The lines of an INI text, split.
Strings lines_of(const std::string& text) {
  Strings lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The value of one key in one section of an INI text, or "(none)".
std::string ini_value(const std::string& text, const std::string& section, const std::string& key) {
  bool inside = false;
  for (const std::string& line : lines_of(text)) {
    if (line.starts_with("[")) {
      inside = line == "[" + section + "]";
    } else if (const std::size_t eq = line.find('='); inside && eq != std::string::npos) {
      if (trimmed(line.substr(0, eq)) == key) return trimmed(line.substr(eq + 1));
    }
  }
  return "(none)";
}

// The sections of an INI text, in order, leaving out the list sections a
// driver manager may keep of its own accord.
Strings sections_of(const std::string& text) {
  Strings names;
  for (const std::string& line : lines_of(text)) {
    if (!line.starts_with("[") || line.back() != ']') continue;
    const std::string name = line.substr(1, line.size() - 2);
    if (name != "ODBC Drivers" && name != "ODBC Data Sources") names.push_back(name);
  }
  return names;
}

using sandbox::kManagers;
using sandbox::Manager;

class Registration : public ::testing::TestWithParam<Manager> {
 protected:
  void SetUp() override {
    SANDBOX_REQUIRED();
    const std::string name = sandbox::current_test_name();
    box = std::make_unique<Sandbox>(name);
    // The driver manager writes a system data source only into an odbc.ini
    // that exists; an installed package always has one.
    box->make_dir("/Library/ODBC", 0775);
    box->write_file("/Library/ODBC/odbc.ini", "");
    box->make_dir(std::string(sandbox::kRootHome) + "/Library/ODBC");
  }
  bool unixodbc() const { return !GetParam().hide_unixodbc; }
  sandbox::RunOptions options() const { return sandbox::options_for(GetParam()); }
  sandbox::RunResult run(const Strings& arguments) const {
    return box->run_program(arguments, options());
  }
  std::string system_odbcinst() const { return box->read_file("/Library/ODBC/odbcinst.ini"); }
  std::string system_odbc() const { return box->read_file("/Library/ODBC/odbc.ini"); }
  std::string user_odbc() const { return box->read_file(kRootUserIni); }
  std::string volume_odbcinst() const {
    return box->read_file(kVolume + "/Library/ODBC/odbcinst.ini");
  }
  std::string volume_odbc() const { return box->read_file(kVolume + "/Library/ODBC/odbc.ini"); }

  std::unique_ptr<Sandbox> box;
};

TEST_P(Registration, SystemInstallRegistersBothDriversWithTheirBundlePaths) {
  const sandbox::RunResult result = run({"-postinstall", "/"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "OK\n");
  EXPECT_EQ(result.out, "");

  const std::string registry = system_odbcinst();
  EXPECT_EQ(sections_of(registry), (Strings{kAnsi, kUnicode}));
  EXPECT_EQ(ini_value(registry, kAnsi, "Driver"), kAnsiLibrary);
  EXPECT_EQ(
      ini_value(registry, kAnsi, "Setup"),
      "/Library/ODBC/Halvoren Zephrane ODBC Driver.bundle/Contents/MacOS/" + std::string(kAnsi));
  EXPECT_EQ(ini_value(registry, kUnicode, "Driver"), kUnicodeLibrary);
  EXPECT_EQ(ini_value(registry, kUnicode, "Setup"),
            "/Library/ODBC/Halvoren Zephrane ODBC Driver (Unicode).bundle/Contents/MacOS/" +
                std::string(kUnicode));
  if (unixodbc()) {
    // As unixODBC's own tool reports them, too.
    EXPECT_EQ(box->odbcinst({"-q", "-d"}).out,
              "[" + std::string(kAnsi) + "]\n[" + kUnicode + "]\n");
    EXPECT_EQ(ini_value(box->odbcinst({"-q", "-d", "-n", kAnsi}).out, kAnsi, "Driver"),
              kAnsiLibrary);
  }

  // Written for the ANSI driver and pointed at its library straight away.
  EXPECT_EQ(ini_value(system_odbc(), "Local Zephrane", "Driver"), kAnsiLibrary);
  EXPECT_EQ(box->lstat_of("/Library/ODBC/odbc.ini").st_mode & 07777, 0664u);
  EXPECT_EQ(box->lstat_of("/Library/ODBC/odbcinst.ini").st_mode & 07777, 0664u);
}

// Everything of a destination install lands below the destination; the
// running system's registration and data sources stay exactly as they were.
TEST_P(Registration, DestinationInstallWritesOnlyBelowTheDestination) {
  box->make_dir(kVolume + "/Library");
  box->write_file("/Library/ODBC/odbcinst.ini", "[Other Vendor]\nDriver = /opt/other.so\n", 0664);
  box->write_file("/Library/ODBC/odbc.ini", "[Theirs]\nDriver = Other Vendor\n", 0664);
  box->write_file(kRootUserIni, "[Mine]\nDriver = Other Vendor\n");
  const std::string system_registry = system_odbcinst();
  const std::string system_sources = system_odbc();
  const std::string user_sources = user_odbc();

  const sandbox::RunResult result = run({"-postinstall", kVolume});

  EXPECT_EQ(result.err, "OK\n");
  const std::string registry = volume_odbcinst();
  EXPECT_EQ(sections_of(registry), (Strings{kAnsi, kUnicode}));
  EXPECT_EQ(ini_value(registry, kAnsi, "Driver"), kVolume + kAnsiLibrary);
  EXPECT_EQ(ini_value(registry, kUnicode, "Driver"), kVolume + kUnicodeLibrary);
  EXPECT_EQ(ini_value(volume_odbc(), "Local Zephrane", "Driver"), kVolume + kAnsiLibrary);
  EXPECT_EQ(system_odbcinst(), system_registry);
  EXPECT_EQ(system_odbc(), system_sources);
  EXPECT_EQ(user_odbc(), user_sources);
}

// A destination that resolves to the root folder names the running system,
// and the paths registered are the resolved ones.
TEST_P(Registration, DestinationThatIsTheRootFolderWritesTheSystemFiles) {
  EXPECT_EQ(run({"-postinstall", "//"}).err, "OK\n");
  EXPECT_EQ(ini_value(system_odbcinst(), kAnsi, "Driver"), kAnsiLibrary);
  EXPECT_EQ(ini_value(system_odbc(), "Local Zephrane", "Driver"), kAnsiLibrary);
}

TEST_P(Registration, RunWithoutWorkChangesNothing) {
  box->write_file("/Library/ODBC/odbc.ini", "[Keep]\nDriver=x\n", 0600);
  const sandbox::RunResult result = run({"-preinstall", "/"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "OK\n");
  EXPECT_FALSE(box->exists("/Library/ODBC/odbcinst.ini"));
  EXPECT_EQ(system_odbc(), "[Keep]\nDriver=x\n");
  EXPECT_EQ(box->lstat_of("/Library/ODBC/odbc.ini").st_mode & 07777, 0600u);
}

TEST_P(Registration, OutcomeIsAppendedToTheLogWhenItsFolderExists) {
  box->write_file("/nonexist/qad.log", "earlier run\n");
  const sandbox::RunResult result = run({"-postupgrade", "/"});
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(box->read_file("/nonexist/qad.log"), "earlier run\nOK\n");
}

// "Install for me only": the destination is ann's home. Root's run and
// ann's own run end alike: everything below her home, hers, and the
// running system's files unchanged.
TEST_P(Registration, AHomeInstallIsDoneWithTheHomeOwnersRights) {
  const std::string home = "/Users/ann";
  for (const bool as_ann : {false, true}) {
    SCOPED_TRACE(as_ann ? "run by ann" : "run by root");
    SetUp();
    box->add_account({"ann", 501, 20, home});
    box->make_dir(home, 0755, 501, 20);
    box->make_dir(home + "/Library", 0700, 501, 20);
    const std::string system_registry = system_odbcinst();
    sandbox::RunOptions how = options();
    if (as_ann) {
      how.as = "501:20";
      how.env = {"COMMAND_LINE_INSTALL=1"};
    }
    const sandbox::RunResult result = box->run_program({"-postinstall", home}, how);
    EXPECT_EQ(result.err, "OK\n");
    const std::string registry = box->read_file(home + "/Library/ODBC/odbcinst.ini");
    EXPECT_EQ(ini_value(registry, kAnsi, "Driver"), home + kAnsiLibrary);
    EXPECT_EQ(
        ini_value(box->read_file(home + "/Library/ODBC/odbc.ini"), "Local Zephrane", "Driver"),
        home + kAnsiLibrary);
    for (const std::string file : {"odbc.ini", "odbcinst.ini"}) {
      EXPECT_EQ(box->lstat_of(home + "/Library/ODBC/" + file).st_uid, 501u) << file;
    }
    EXPECT_EQ(system_odbcinst(), system_registry);
  }
}

// ann leaves traps where the driver manager will work in her home. Working
// with her rights, it cannot create root's files through a link, and a FIFO
// that keeps it waiting costs the run only the call's deadline.
TEST_P(Registration, AHomeInstallCannotBeSteeredByTheHomesOwner) {
  const std::string home = "/Users/ann";
  const std::string odbc = home + "/Library/ODBC";
  struct Case {
    std::string what;
    std::string plant;  // shell run as root before entering, $ROOT the sandbox root
  };
  const Case cases[] = {
      {"dangling links to root's folder", "ln -s /secret/preload \"$ROOT" + odbc +
                                              "/odbcinst.ini\" && "
                                              "ln -s /secret/data \"$ROOT" +
                                              odbc + "/odbc.ini\""},
      {"a FIFO as the driver registry", "mkfifo -m 0644 \"$ROOT" + odbc +
                                            "/odbcinst.ini\" && "
                                            "chown 501:20 \"$ROOT" +
                                            odbc + "/odbcinst.ini\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    box->add_account({"ann", 501, 20, home});
    box->make_dir(home, 0755, 501, 20);
    box->make_dir(odbc, 0755, 501, 20);
    box->make_dir("/secret", 0700);
    sandbox::RunOptions trapped = options();
    trapped.setup = c.plant;
    trapped.binds.push_back(std::string(ZEPHRANE_STAGE_DIR) + ":/opt/zephrane");

    const sandbox::RunResult result =
        box->run({"/usr/bin/timeout", "-s", "KILL", "120", sandbox::kProgram, "-postinstall", home},
                 trapped);

    EXPECT_EQ(result.status, 0) << "137: the run hung and was killed";
    EXPECT_EQ(sandbox::snapshot(*box, "/secret"), Strings{"/secret dir 0700 0:0"});
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
}

INSTANTIATE_TEST_SUITE_P(DriverManagers, Registration, ::testing::ValuesIn(kManagers),
                         [](const ::testing::TestParamInfo<Manager>& info) {
                           return std::string(info.param.name);
                         });

// Which driver manager answers: the first of the build's order that is
// installed, and none at all is said so.
TEST(PresenceCheck, TheFirstInstalledDriverManagerIsUsedAndNoneIsReported) {
  SANDBOX_REQUIRED();
  struct Case {
    std::string what;
    sandbox::RunOptions hidden;
    std::string line;
  };
  Case cases[] = {{"both installed", {}, "OK\n"},
                  {"unixODBC hidden", {}, "OK\n"},
                  {"iODBC hidden", {}, "OK\n"},
                  {"both hidden", {}, "Failed (No ODBC Driver Manager found)\n"}};
  cases[1].hidden.hide_unixodbc = true;
  cases[2].hidden.hide_iodbc = true;
  cases[3].hidden.hide_driver_manager = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box("PresenceCheck");
    box.make_dir("/Library/ODBC", 0775);
    box.write_file("/Library/ODBC/odbc.ini", "");
    const sandbox::RunResult result = box.run_program({"-postinstall", "/"}, c.hidden);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, c.line);
    const std::string registry = box.read_file("/Library/ODBC/odbcinst.ini");
    EXPECT_EQ(sections_of(registry).size(), c.line == "OK\n" ? 2u : 0u) << registry;
    // iODBC keeps a list of the drivers it installed; unixODBC does not.
    const bool by_iodbc = c.what == "unixODBC hidden";
    EXPECT_EQ(registry.find("[ODBC Drivers]") != std::string::npos, by_iodbc) << registry;
  }
}

// The driver manager works on staged copies, so what refuses a change is
// the live file itself, at the commit: a file that cannot be replaced, or a
// configuration folder that is not there at all. Each ends with a line that
// names it, and nothing is left half done.
TEST(RefusedByTheLiveFiles, AFileThatCannotBeReplacedOrAMissingFolderIsNamed) {
  SANDBOX_REQUIRED();
  sandbox::RunOptions immutable;
  immutable.hide_iodbc = true;
  // An odbcinst.ini that cannot be written, on a tmpfs where the flag works.
  immutable.setup =
      "mount -t tmpfs tmpfs \"$ROOT/Library/ODBC\" && : > \"$ROOT/Library/ODBC/odbc.ini\" && "
      ": > \"$ROOT/Library/ODBC/odbcinst.ini\" && chattr +i \"$ROOT/Library/ODBC/odbcinst.ini\"";
  Sandbox box("RefusedRegistration");
  box.make_dir("/Library/ODBC", 0775);
  const sandbox::RunResult refused = box.run_program({"-postinstall", "/"}, immutable);
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.err,
            "Failed (Cannot write /Library/ODBC/odbcinst.ini: Operation not permitted)\n");

  // No Library folder at all: nothing can be made below it.
  for (const Manager& manager : kManagers) {
    SCOPED_TRACE(manager.name);
    Sandbox bare("RefusedRegistrationWithoutLibrary");
    const sandbox::RunResult missing =
        bare.run_program({"-postinstall", "/"}, sandbox::options_for(manager));
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(
        missing.err,
        "Failed (Cannot lock /Library/ODBC/.zephrane-odbc.lock: No such file or directory)\n");
    EXPECT_FALSE(bare.exists("/Library"));
  }
}

class Repair : public Registration {
 protected:
  void seed(const std::string& system_file, const std::string& user_file) {
    box->write_file(system_file,
                    "[ODBC Data Sources]\n"
                    "Sys Ansi = Halvoren Zephrane ODBC Driver\n"
                    "Sys Uni = halvoren zephrane odbc driver (unicode)\n"
                    "Sys Other = SQLite3\n"
                    "\n[Sys Ansi]\nDriver = /old/zephodbc_r.so\nDatabase = sales\n"
                    "\n[Sys Uni]\nDriver = /old/zephodbcu_r.so\n"
                    "\n[Sys Other]\nDriver = /usr/lib/sqlite3odbc.so\n",
                    0600);
    box->write_file(user_file,
                    "[ODBC Data Sources]\n"
                    "My Ansi = HALVOREN ZEPHRANE ODBC DRIVER\n"
                    "My Uni = Halvoren Zephrane ODBC Driver (Unicode)\n"
                    "My Near = Halvoren Zephrane ODBC Driver 2\n"
                    "\n[My Ansi]\nDriver = /old/a.so\n"
                    "\n[My Uni]\nDriver = /old/u.so\n"
                    "\n[My Near]\nDriver = /old/near.so\n");
  }
};

TEST_P(Repair, SystemInstallRepointsSystemAndUserDataSourcesOfBothDrivers) {
  seed("/Library/ODBC/odbc.ini", kRootUserIni);
  EXPECT_EQ(run({"-postinstall", "/"}).err, "OK\n");
  const std::string sys = system_odbc(), user = user_odbc();
  EXPECT_EQ(ini_value(sys, "Sys Ansi", "Driver"), kAnsiLibrary);
  EXPECT_EQ(ini_value(sys, "Sys Ansi", "Database"), "sales");
  EXPECT_EQ(ini_value(sys, "Sys Uni", "Driver"), kUnicodeLibrary);
  EXPECT_EQ(ini_value(sys, "Sys Other", "Driver"), "/usr/lib/sqlite3odbc.so");
  EXPECT_EQ(ini_value(user, "My Ansi", "Driver"), kAnsiLibrary);
  EXPECT_EQ(ini_value(user, "My Uni", "Driver"), kUnicodeLibrary);
  EXPECT_EQ(ini_value(user, "My Near", "Driver"), "/old/near.so");
  EXPECT_EQ(box->lstat_of("/Library/ODBC/odbc.ini").st_mode & 07777, 0664u);
  EXPECT_EQ(box->lstat_of("/Library/ODBC/odbcinst.ini").st_mode & 07777, 0664u);
}

// A destination's data sources are the destination's own odbc.ini; the
// running system's are left alone, but for the final mode of its files.
TEST_P(Repair, DestinationRepointsOnlyTheDestinationsDataSourcesWithThePrefix) {
  box->make_dir(kVolume + "/Library/ODBC");
  seed("/Library/ODBC/odbc.ini", kVolume + "/Library/ODBC/odbc.ini");
  const std::string system_before = system_odbc();
  EXPECT_EQ(run({"-postinstall", kVolume}).err, "OK\n");
  const std::string user = volume_odbc();
  EXPECT_EQ(ini_value(user, "My Ansi", "Driver"), kVolume + kAnsiLibrary);
  EXPECT_EQ(ini_value(user, "My Uni", "Driver"), kVolume + kUnicodeLibrary);
  EXPECT_EQ(system_odbc(), system_before);
  EXPECT_EQ(box->lstat_of("/Library/ODBC/odbc.ini").st_mode & 07777, 0664u);
}

// A "Local Zephrane" that "ODBC Data Sources" does not list is found all the
// same: one of the ANSI driver's is repointed and keeps its settings, one its
// owner bound to another driver stays as it is.
TEST_P(Repair, UpgradeRepointsAnUnlistedDefaultDataSourceOfTheAnsiDriverOnly) {
  struct Case {
    std::string driver_before, driver_after;
  };
  const Case cases[] = {
      {kAnsi, kAnsiLibrary},
      {"/Volumes/Old/Library/ODBC/Halvoren Zephrane ODBC Driver.bundle/Contents/MacOS/"
       "zephodbc_r.so",
       kAnsiLibrary},
      {"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so",
       "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver_before);
    box->write_file("/Library/ODBC/odbc.ini",
                    "[Local Zephrane]\nDriver = " + c.driver_before +
                        "\nDatabase = /srv/sales.db\nDescription = kept by its owner\n");
    EXPECT_EQ(run({"-postupgrade", "/"}).err, "OK\n");
    const std::string sys = system_odbc();
    EXPECT_EQ(ini_value(sys, "Local Zephrane", "Driver"), c.driver_after);
    EXPECT_EQ(ini_value(sys, "Local Zephrane", "Database"), "/srv/sales.db");
    EXPECT_EQ(ini_value(sys, "Local Zephrane", "Description"), "kept by its owner");
  }
}

TEST_P(Repair, UpgradeRepointsAListedDefaultDataSourceAndKeepsItsSettings) {
  box->write_file("/Library/ODBC/odbc.ini",
                  "[ODBC Data Sources]\nLocal Zephrane = Halvoren Zephrane ODBC Driver\n\n"
                  "[Local Zephrane]\nDriver = /Library/ODBC/Zephrane 1.0.bundle/zephodbc.so\n"
                  "Database = /srv/sales.db\n");
  EXPECT_EQ(run({"-postupgrade", "/"}).err, "OK\n");
  const std::string sys = system_odbc();
  EXPECT_EQ(ini_value(sys, "Local Zephrane", "Driver"), kAnsiLibrary);
  EXPECT_EQ(ini_value(sys, "Local Zephrane", "Database"), "/srv/sales.db");
  EXPECT_EQ(ini_value(sys, "ODBC Data Sources", "Local Zephrane"), kAnsi);
}

// The driver manager rewrites all of odbc.ini on every write, dropping
// comments and cutting other vendors' long values; over a configuration that
// is already right, a second run must not write at all.
TEST_P(Repair, ASecondRunLeavesAnUpToDateConfigurationByteForByte) {
  seed("/Library/ODBC/odbc.ini", kRootUserIni);
  const std::string long_value(1500, 'x');
  box->write_file("/Library/ODBC/odbc.ini",
                  box->read_file("/Library/ODBC/odbc.ini") +
                      "\n; another vendor's comment\n[Vendor]\nDriver = /opt/vendor.so\n"
                      "Options = " +
                      long_value + "\n");
  ASSERT_EQ(run({"-postinstall", "/"}).err, "OK\n");
  const std::string system_after_first = system_odbc();
  const std::string user_after_first = user_odbc();

  ASSERT_EQ(run({"-postupgrade", "/"}).err, "OK\n");

  EXPECT_EQ(system_odbc(), system_after_first);
  EXPECT_EQ(user_odbc(), user_after_first);
}

// The proof that the registration works: the driver manager's own client
// answers a query through "Local Zephrane", with a real ODBC driver placed
// at the ANSI driver's library path in place of ours.
TEST_P(Repair, DefaultDataSourceAnswersARealClientQuery) {
  box->make_dir("/Library/ODBC/Halvoren Zephrane ODBC Driver.bundle/Contents/MacOS");
  std::filesystem::copy_file(ZEPHRANE_SQLITE_ODBC_DRIVER, box->host(kAnsiLibrary));
  EXPECT_EQ(run({"-postinstall", "/"}).err, "OK\n");

  box->write_file("/query.sql", "SELECT 6 * 7 AS answer;\n");
  sandbox::RunOptions client = options();
  client.env = {"ODBCSYSINI=/Library/ODBC", "ODBCINI=" + kRootUserIni,
                "SYSODBCINI=/Library/ODBC/odbc.ini", "SYSODBCINSTINI=/Library/ODBC/odbcinst.ini",
                "ODBCINSTINI=" + std::string(sandbox::kRootHome) + "/Library/ODBC/odbcinst.ini"};
  const std::string command = unixodbc() ? "isql -b -v 'Local Zephrane' < /query.sql"
                                         : "iodbctest 'DSN=Local Zephrane' < /query.sql";
  const sandbox::RunResult query = box->run({"/bin/sh", "-c", command}, client);
  EXPECT_EQ(query.status, 0) << query.out << query.err;
  EXPECT_NE(query.out.find("42"), std::string::npos) << query.out << query.err;
}

INSTANTIATE_TEST_SUITE_P(DriverManagers, Repair, ::testing::ValuesIn(kManagers),
                         [](const ::testing::TestParamInfo<Manager>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
