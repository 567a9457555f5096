#include "registration/repair_data_sources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_drivers.h"
#include "fake_files.h"
#include "fake_odbc.h"

namespace {

using platform::ODBC_SYSTEM_DSN;
using platform::ODBC_USER_DSN;

using expected::kAnsi;
using expected::kAnsiLibrary;
using expected::kUnicode;
using expected::kUnicodeLibrary;

class RepairDataSources : public ::testing::Test {
 protected:
  void add_data_source(std::uint16_t mode, const std::string& name, const std::string& driver,
                       const std::string& library = "/old/lib.so") {
    odbc.set(mode, "ODBC Data Sources", name, driver);
    odbc.set(mode, name, "Driver", library);
  }
  void repair(std::uint16_t mode, std::string_view prefix = "") {
    registration::repair_data_sources(mode, prefix, odbc, files);
  }
  fakes::FakeOdbc odbc;
  fakes::FakeFiles files;
};

TEST_F(RepairDataSources, SystemRegistrationVisitsSystemThenUserWithTheModeBeforeEveryCall) {
  add_data_source(ODBC_SYSTEM_DSN, "Sales", kAnsi);
  add_data_source(ODBC_USER_DSN, "Mine", kUnicode);
  repair(ODBC_SYSTEM_DSN);

  const std::vector<std::string> expected{
      // The default data source, written once it is known not to exist.
      "SQLSetConfigMode 2",
      "SQLGetPrivateProfileString Local Zephrane / (list) in odbc.ini",
      "SQLSetConfigMode 2",
      "SQLGetPrivateProfileString ODBC Data Sources / (list) in odbc.ini",
      "SQLSetConfigMode 2",
      "SQLWriteDSNToIni Local Zephrane = Halvoren Zephrane ODBC Driver",
      // ... and pointed at the library at once, so the next run finds nothing to do.
      "SQLSetConfigMode 2",
      "SQLGetPrivateProfileString Local Zephrane / Driver in odbc.ini",
      "SQLSetConfigMode 2",
      "SQLWritePrivateProfileString Local Zephrane / Driver = " + kAnsiLibrary + " in odbc.ini",
      // System pass.
      "SQLSetConfigMode 2",
      "SQLGetPrivateProfileString ODBC Data Sources / (list) in odbc.ini",
      "SQLSetConfigMode 2",
      "SQLGetPrivateProfileString ODBC Data Sources / Sales in odbc.ini",
      "SQLSetConfigMode 2",
      "SQLGetPrivateProfileString Sales / Driver in odbc.ini",
      "SQLSetConfigMode 2",
      "SQLWritePrivateProfileString Sales / Driver = " + kAnsiLibrary + " in odbc.ini",
      // User pass.
      "SQLSetConfigMode 1",
      "SQLGetPrivateProfileString ODBC Data Sources / (list) in odbc.ini",
      "SQLSetConfigMode 1",
      "SQLGetPrivateProfileString ODBC Data Sources / Mine in odbc.ini",
      "SQLSetConfigMode 1",
      "SQLGetPrivateProfileString Mine / Driver in odbc.ini",
      "SQLSetConfigMode 1",
      "SQLWritePrivateProfileString Mine / Driver = " + kUnicodeLibrary + " in odbc.ini",
  };
  EXPECT_EQ(odbc.calls, expected);
  EXPECT_EQ(odbc.get(ODBC_SYSTEM_DSN, "Local Zephrane", "Driver"), kAnsiLibrary);
  const std::vector<fakes::FakeFiles::Chmod> chmods{{"/Library/ODBC/odbc.ini", 0664},
                                                    {"/Library/ODBC/odbcinst.ini", 0664}};
  EXPECT_EQ(files.chmods, chmods);
}

TEST_F(RepairDataSources, UserRegistrationMakesOneUserPassWithThePrefix) {
  add_data_source(ODBC_SYSTEM_DSN, "Shared", kAnsi);
  add_data_source(ODBC_USER_DSN, "Mine", kAnsi);
  repair(ODBC_USER_DSN, "/Volumes/Disk");

  for (const std::string& call : odbc.calls) {
    if (call.starts_with("SQLSetConfigMode")) {
      EXPECT_EQ(call, "SQLSetConfigMode 1");
    }
  }
  EXPECT_EQ(odbc.get(ODBC_USER_DSN, "Mine", "Driver"), "/Volumes/Disk" + kAnsiLibrary);
  EXPECT_EQ(odbc.get(ODBC_SYSTEM_DSN, "Shared", "Driver"), "/old/lib.so");
  EXPECT_EQ(odbc.get(ODBC_USER_DSN, "Local Zephrane", "Driver"), "/Volumes/Disk" + kAnsiLibrary);
  EXPECT_EQ(odbc.find_section(ODBC_SYSTEM_DSN, "Local Zephrane"), nullptr);
  // The system files, and only they, whatever the destination.
  ASSERT_EQ(files.chmods.size(), 2u);
  EXPECT_EQ(files.chmods[0].path, "/Library/ODBC/odbc.ini");
  EXPECT_EQ(files.chmods[1].path, "/Library/ODBC/odbcinst.ini");
}

TEST_F(RepairDataSources, MatchesWholeDriverNamesIgnoringCase) {
  struct Case {
    std::string name, driver, library_after;
  };
  const Case cases[] = {
      {"Exact", kAnsi, kAnsiLibrary},
      {"Lower", "halvoren zephrane odbc driver (unicode)", kUnicodeLibrary},
      {"Upper", "HALVOREN ZEPHRANE ODBC DRIVER", kAnsiLibrary},
      {"Unicode", kUnicode, kUnicodeLibrary},  // begins with the ANSI name, matches Unicode only
      {"Prefixed", "Halvoren Zephrane ODBC Driver 2", "/old/lib.so"},
      {"Trailing blank", "Halvoren Zephrane ODBC Driver ", "/old/lib.so"},
      {"Empty", "", "/old/lib.so"},
      {"Other", "SQLite3", "/old/lib.so"},
  };
  for (const Case& c : cases) add_data_source(ODBC_SYSTEM_DSN, c.name, c.driver);
  repair(ODBC_SYSTEM_DSN);
  for (const Case& c : cases) {
    EXPECT_EQ(odbc.get(ODBC_SYSTEM_DSN, c.name, "Driver"), c.library_after) << c.name;
  }
}

// An existing default data source, listed or not, keeps its keys; its
// Driver is repointed only when it is the ANSI driver's.
TEST_F(RepairDataSources, AnExistingDefaultDataSourceOfTheAnsiDriverIsRepointedAndKeepsItsKeys) {
  struct Case {
    std::string driver_before;
    std::string driver_after;
  };
  const std::string old_bundle =
      "/Volumes/Old/Library/ODBC/Halvoren Zephrane ODBC Driver.bundle/Contents/MacOS/zephodbc_r.so";
  const Case cases[] = {
      {kAnsi, kAnsiLibrary},
      {"halvoren zephrane odbc driver", kAnsiLibrary},
      {old_bundle, kAnsiLibrary},
      {kAnsiLibrary, kAnsiLibrary},
      {kUnicode, kUnicode},  // bound by its user to the other driver
      {"SQLite3", "SQLite3"},
      {"/usr/lib/zephodbc_r.so", "/usr/lib/zephodbc_r.so"},  // not inside the bundle
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver_before);
    fakes::FakeOdbc fresh;
    fresh.set(ODBC_SYSTEM_DSN, "Local Zephrane", "Driver", c.driver_before);
    fresh.set(ODBC_SYSTEM_DSN, "Local Zephrane", "Database", "/srv/sales.db");

    registration::repair_data_sources(ODBC_SYSTEM_DSN, "", fresh, files);

    EXPECT_EQ(fresh.get(ODBC_SYSTEM_DSN, "Local Zephrane", "Driver"), c.driver_after);
    EXPECT_EQ(fresh.get(ODBC_SYSTEM_DSN, "Local Zephrane", "Database"), "/srv/sales.db");
    for (const std::string& call : fresh.calls) EXPECT_FALSE(call.starts_with("SQLWriteDSNToIni"));
  }
}

// Each write makes the driver manager rewrite the whole file; a second run
// over an up-to-date configuration must write nothing at all.
TEST_F(RepairDataSources, ASecondRunOverAnUpToDateConfigurationWritesNothing) {
  add_data_source(ODBC_SYSTEM_DSN, "Sales", kAnsi);
  add_data_source(ODBC_USER_DSN, "Mine", kUnicode);
  repair(ODBC_SYSTEM_DSN);
  odbc.calls.clear();

  repair(ODBC_SYSTEM_DSN);

  for (const std::string& call : odbc.calls) EXPECT_FALSE(call.starts_with("SQLWrite")) << call;
  EXPECT_EQ(odbc.get(ODBC_SYSTEM_DSN, "Sales", "Driver"), kAnsiLibrary);
  EXPECT_EQ(odbc.get(ODBC_SYSTEM_DSN, "Local Zephrane", "Driver"), kAnsiLibrary);
}

TEST_F(RepairDataSources, RepointsAnExistingListedDefaultDataSourceAndKeepsItsKeys) {
  add_data_source(ODBC_SYSTEM_DSN, "local zephrane", kAnsi, "/old/zephodbc.so");
  odbc.set(ODBC_SYSTEM_DSN, "local zephrane", "Server", "db.example");
  repair(ODBC_SYSTEM_DSN);
  EXPECT_EQ(odbc.get(ODBC_SYSTEM_DSN, "Local Zephrane", "Driver"), kAnsiLibrary);
  EXPECT_EQ(odbc.get(ODBC_SYSTEM_DSN, "Local Zephrane", "Server"), "db.example");
}

TEST_F(RepairDataSources, ListedButSectionlessDefaultIsNotRewritten) {
  odbc.set(ODBC_SYSTEM_DSN, "ODBC Data Sources", "Local Zephrane", kAnsi);
  repair(ODBC_SYSTEM_DSN);
  for (const std::string& call : odbc.calls) EXPECT_FALSE(call.starts_with("SQLWriteDSNToIni"));
  EXPECT_EQ(odbc.get(ODBC_SYSTEM_DSN, "Local Zephrane", "Driver"), kAnsiLibrary);
}

TEST_F(RepairDataSources, NoDataSourcesAnywhereOnlyWritesTheDefault) {
  repair(ODBC_SYSTEM_DSN);
  std::vector<std::string> writes;
  for (const std::string& call : odbc.calls) {
    if (call.starts_with("SQLWrite")) writes.push_back(call);
  }
  const std::vector<std::string> expected{
      std::string("SQLWriteDSNToIni Local Zephrane = ") + kAnsi,
      "SQLWritePrivateProfileString Local Zephrane / Driver = " + kAnsiLibrary + " in odbc.ini"};
  EXPECT_EQ(writes, expected);
}

}  // namespace
