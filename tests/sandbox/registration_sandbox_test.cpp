// The installed program against the real driver manager: what it registers,
// which data sources it repoints, and how each ending reads.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "expected_drivers.h"
#include "sandbox.h"

namespace {

using sandbox::Sandbox;

using expected::kAnsi;
using expected::kAnsiLibrary;
using expected::kUnicode;
using expected::kUnicodeLibrary;
const std::string kRootUserIni = std::string(sandbox::kRootHome) + "/Library/ODBC/odbc.ini";

// The value of one key in one section of an INI text, or "(none)".
std::string ini_value(const std::string& text, const std::string& section,
                      const std::string& key) {
  bool inside = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("[")) {
      inside = line == "[" + section + "]";
    } else if (inside && line.starts_with(key)) {
      std::size_t eq = line.find('=');
      if (eq == std::string::npos || line.substr(0, eq).find_last_not_of(' ') + 1 != key.size())
        continue;
      ++eq;
      while (eq < line.size() && line[eq] == ' ') ++eq;
      return line.substr(eq);
    }
  }
  return "(none)";
}

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    SANDBOX_REQUIRED();
    box = std::make_unique<Sandbox>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The driver manager writes a system data source only into an odbc.ini
    // that exists; an installed package always has one.
    box->make_dir("/Library/ODBC", 0775);
    box->write_file("/Library/ODBC/odbc.ini", "");
    box->make_dir(std::string(sandbox::kRootHome) + "/Library/ODBC");
  }
  std::string system_odbcinst() const { return box->read_file("/Library/ODBC/odbcinst.ini"); }
  std::string system_odbc() const { return box->read_file("/Library/ODBC/odbc.ini"); }
  std::string user_odbc() const { return box->read_file(kRootUserIni); }

  std::unique_ptr<Sandbox> box;
};

TEST_F(Registration, SystemInstallRegistersBothDriversWithTheirBundlePaths) {
  const sandbox::RunResult run = box->run_program({"-postinstall", "/"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "OK\n");
  EXPECT_EQ(run.out, "");

  // As the driver manager's own tool reports them.
  const sandbox::RunResult drivers = box->odbcinst({"-q", "-d"});
  EXPECT_EQ(drivers.out, "[" + std::string(kAnsi) + "]\n[" + kUnicode + "]\n");
  const std::string ansi = box->odbcinst({"-q", "-d", "-n", kAnsi}).out;
  EXPECT_EQ(ini_value(ansi, kAnsi, "Driver"), kAnsiLibrary);
  EXPECT_EQ(ini_value(ansi, kAnsi, "Setup"),
            "/Library/ODBC/Halvoren Zephrane ODBC Driver.bundle/Contents/MacOS/" +
                std::string(kAnsi));
  const std::string unicode = box->odbcinst({"-q", "-d", "-n", kUnicode}).out;
  EXPECT_EQ(ini_value(unicode, kUnicode, "Driver"), kUnicodeLibrary);
  EXPECT_EQ(ini_value(unicode, kUnicode, "Setup"),
            "/Library/ODBC/Halvoren Zephrane ODBC Driver (Unicode).bundle/Contents/MacOS/" +
                std::string(kUnicode));

  // Written for the ANSI driver and pointed at its library straight away.
  EXPECT_EQ(ini_value(system_odbc(), "Local Zephrane", "Driver"), kAnsiLibrary);
  EXPECT_NE(box->odbcinst({"-q", "-s"}).out.find("[Local Zephrane]"), std::string::npos);
  EXPECT_EQ(box->lstat_of("/Library/ODBC/odbc.ini").st_mode & 07777, 0664u);
  EXPECT_EQ(box->lstat_of("/Library/ODBC/odbcinst.ini").st_mode & 07777, 0664u);
}

TEST_F(Registration, DestinationRegistersPrefixedPathsAndAUserDataSource) {
  const sandbox::RunResult run = box->run_program({"-postinstall", "/Volumes/Disk"});
  EXPECT_EQ(run.err, "OK\n");
  const std::string registry = system_odbcinst();
  EXPECT_EQ(ini_value(registry, kAnsi, "Driver"), "/Volumes/Disk" + kAnsiLibrary);
  EXPECT_EQ(ini_value(registry, kUnicode, "Driver"), "/Volumes/Disk" + kUnicodeLibrary);
  EXPECT_EQ(ini_value(user_odbc(), "Local Zephrane", "Driver"), "/Volumes/Disk" + kAnsiLibrary);
  EXPECT_EQ(ini_value(system_odbc(), "Local Zephrane", "Driver"), "(none)");
}

TEST_F(Registration, RunWithoutWorkChangesNothing) {
  box->write_file("/Library/ODBC/odbc.ini", "[Keep]\nDriver=x\n", 0600);
  const sandbox::RunResult run = box->run_program({"-preinstall", "/"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "OK\n");
  EXPECT_FALSE(box->exists("/Library/ODBC/odbcinst.ini"));
  EXPECT_EQ(system_odbc(), "[Keep]\nDriver=x\n");
  EXPECT_EQ(box->lstat_of("/Library/ODBC/odbc.ini").st_mode & 07777, 0600u);
}

TEST_F(Registration, OutcomeIsAppendedToTheLogWhenItsFolderExists) {
  box->write_file("/nonexist/qad.log", "earlier run\n");
  const sandbox::RunResult run = box->run_program({"-postupgrade", "/"});
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(box->read_file("/nonexist/qad.log"), "earlier run\nOK\n");
}

TEST_F(Registration, MissingDriverManagerIsReportedAndNothingRegistered) {
  sandbox::RunOptions hidden;
  hidden.hide_driver_manager = true;
  const sandbox::RunResult run = box->run_program({"-postinstall", "/"}, hidden);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "Failed (No ODBC Driver Manager found)\n");
  EXPECT_EQ(system_odbcinst(), "");  // the migration may have created it, empty
  // On an empty registry the query tool prints a complaint, but no driver.
  EXPECT_EQ(box->odbcinst({"-q", "-d"}).out.find('['), std::string::npos);
}

TEST_F(Registration, RefusedRegistrationCarriesTheDriverManagersMessage) {
  // An odbcinst.ini that cannot be written, on a tmpfs where the flag works.
  sandbox::RunOptions immutable;
  immutable.setup =
      "mount -t tmpfs tmpfs \"$ROOT/Library/ODBC\" && : > \"$ROOT/Library/ODBC/odbc.ini\" && "
      ": > \"$ROOT/Library/ODBC/odbcinst.ini\" && chattr +i \"$ROOT/Library/ODBC/odbcinst.ini\"";
  const sandbox::RunResult refused = box->run_program({"-postinstall", "/"}, immutable);
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.err, "Failed (Invalid install path)\n");

  // No Library folder at all: nothing can be made below it.
  Sandbox bare("RefusedRegistrationWithoutLibrary");
  const sandbox::RunResult missing = bare.run_program({"-postinstall", "/"});
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.err, "Failed (Unable to find component name)\n");
}

class Repair : public Registration {
 protected:
  void seed() {
    box->write_file("/Library/ODBC/odbc.ini",
                    "[ODBC Data Sources]\n"
                    "Sys Ansi = Halvoren Zephrane ODBC Driver\n"
                    "Sys Uni = halvoren zephrane odbc driver (unicode)\n"
                    "Sys Other = SQLite3\n"
                    "\n[Sys Ansi]\nDriver = /old/zephodbc_r.so\nDatabase = sales\n"
                    "\n[Sys Uni]\nDriver = /old/zephodbcu_r.so\n"
                    "\n[Sys Other]\nDriver = /usr/lib/sqlite3odbc.so\n",
                    0600);
    box->write_file(kRootUserIni,
                    "[ODBC Data Sources]\n"
                    "My Ansi = HALVOREN ZEPHRANE ODBC DRIVER\n"
                    "My Uni = Halvoren Zephrane ODBC Driver (Unicode)\n"
                    "My Near = Halvoren Zephrane ODBC Driver 2\n"
                    "\n[My Ansi]\nDriver = /old/a.so\n"
                    "\n[My Uni]\nDriver = /old/u.so\n"
                    "\n[My Near]\nDriver = /old/near.so\n");
  }
};

TEST_F(Repair, SystemInstallRepointsSystemAndUserDataSourcesOfBothDrivers) {
  seed();
  EXPECT_EQ(box->run_program({"-postinstall", "/"}).err, "OK\n");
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

TEST_F(Repair, DestinationRepointsOnlyUserDataSourcesWithThePrefix) {
  seed();
  EXPECT_EQ(box->run_program({"-postinstall", "/Volumes/Disk"}).err, "OK\n");
  const std::string sys = system_odbc(), user = user_odbc();
  EXPECT_EQ(ini_value(user, "My Ansi", "Driver"), "/Volumes/Disk" + kAnsiLibrary);
  EXPECT_EQ(ini_value(user, "My Uni", "Driver"), "/Volumes/Disk" + kUnicodeLibrary);
  EXPECT_EQ(ini_value(sys, "Sys Ansi", "Driver"), "/old/zephodbc_r.so");
  EXPECT_EQ(ini_value(sys, "Sys Uni", "Driver"), "/old/zephodbcu_r.so");
  EXPECT_EQ(box->lstat_of("/Library/ODBC/odbc.ini").st_mode & 07777, 0664u);
}

// A "Local Zephrane" that "ODBC Data Sources" does not list is found all the
// same: one of the ANSI driver's is repointed and keeps its settings, one its
// owner bound to another driver stays as it is.
TEST_F(Repair, UpgradeRepointsAnUnlistedDefaultDataSourceOfTheAnsiDriverOnly) {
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
    EXPECT_EQ(box->run_program({"-postupgrade", "/"}).err, "OK\n");
    const std::string sys = system_odbc();
    EXPECT_EQ(ini_value(sys, "Local Zephrane", "Driver"), c.driver_after);
    EXPECT_EQ(ini_value(sys, "Local Zephrane", "Database"), "/srv/sales.db");
    EXPECT_EQ(ini_value(sys, "Local Zephrane", "Description"), "kept by its owner");
  }
}

// The driver manager rewrites all of odbc.ini on every write, dropping
// comments and cutting other vendors' long values; over a configuration that
// is already right, a second run must not write at all.
TEST_F(Repair, ASecondRunLeavesAnUpToDateConfigurationByteForByte) {
  seed();
  const std::string long_value(1500, 'x');
  box->write_file("/Library/ODBC/odbc.ini",
                  box->read_file("/Library/ODBC/odbc.ini") +
                      "\n; another vendor's comment\n[Vendor]\nDriver = /opt/vendor.so\n"
                      "Options = " + long_value + "\n");
  ASSERT_EQ(box->run_program({"-postinstall", "/"}).err, "OK\n");
  const std::string system_after_first = system_odbc();
  const std::string user_after_first = user_odbc();

  ASSERT_EQ(box->run_program({"-postupgrade", "/"}).err, "OK\n");

  EXPECT_EQ(system_odbc(), system_after_first);
  EXPECT_EQ(user_odbc(), user_after_first);
}

TEST_F(Repair, UpgradeRepointsAListedDefaultDataSourceAndKeepsItsSettings) {
  box->write_file("/Library/ODBC/odbc.ini",
                  "[ODBC Data Sources]\nLocal Zephrane = Halvoren Zephrane ODBC Driver\n\n"
                  "[Local Zephrane]\nDriver = /Library/ODBC/Zephrane 1.0.bundle/zephodbc.so\n"
                  "Database = /srv/sales.db\n");
  EXPECT_EQ(box->run_program({"-postupgrade", "/"}).err, "OK\n");
  const std::string sys = system_odbc();
  EXPECT_EQ(ini_value(sys, "Local Zephrane", "Driver"), kAnsiLibrary);
  EXPECT_EQ(ini_value(sys, "Local Zephrane", "Database"), "/srv/sales.db");
  EXPECT_EQ(ini_value(sys, "ODBC Data Sources", "Local Zephrane"), kAnsi);
}

TEST_F(Repair, DefaultDataSourceAnswersARealClientQuery) {
  // A real ODBC driver at the ANSI driver's library path stands in for ours.
  box->make_dir("/Library/ODBC/Halvoren Zephrane ODBC Driver.bundle/Contents/MacOS");
  std::filesystem::copy_file(ZEPHRANE_SQLITE_ODBC_DRIVER, box->host(kAnsiLibrary));
  EXPECT_EQ(box->run_program({"-postinstall", "/"}).err, "OK\n");

  box->write_file("/query.sql", "SELECT 6 * 7 AS answer;\n");
  sandbox::RunOptions client;
  client.env = {"ODBCSYSINI=/Library/ODBC", "ODBCINI=" + kRootUserIni};
  const sandbox::RunResult query =
      box->run({"/bin/sh", "-c", "isql -b -v 'Local Zephrane' < /query.sql"}, client);
  EXPECT_EQ(query.status, 0) << query.out << query.err;
  EXPECT_NE(query.out.find("| 42"), std::string::npos) << query.out;
}

}  // namespace
