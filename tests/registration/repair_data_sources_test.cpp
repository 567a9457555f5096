#include "registration/repair_data_sources.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "expected_drivers.h"
#include "fake_files.h"
#include "fake_odbc.h"
#include "fake_report.h"
#include "fake_system_log.h"

namespace {

using outcome::StageResult;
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
    EXPECT_EQ(registration::repair_data_sources(mode, prefix, report, odbc, files),
              StageResult::succeeded);
    EXPECT_EQ(report.written, "");
  }
  fakes::FakeOdbc odbc;
  fakes::FakeFiles files;
  fakes::FakeReport report;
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

    EXPECT_EQ(registration::repair_data_sources(ODBC_SYSTEM_DSN, "", report, fresh, files),
              StageResult::succeeded);

    EXPECT_EQ(fresh.get(ODBC_SYSTEM_DSN, "Local Zephrane", "Driver"), c.driver_after);
    EXPECT_EQ(fresh.get(ODBC_SYSTEM_DSN, "Local Zephrane", "Database"), "/srv/sales.db");
    for (const std::string& call : fresh.calls) EXPECT_FALSE(call.starts_with("SQLWriteDSNToIni"));
  }
}

// Each write makes the driver manager rewrite the whole file; a second run
// over an up-to-date configuration must write nothing at all.
// One record per file, however many data sources it had repointed: their
// number and the first names, escaped; another vendor's are not counted.
TEST_F(RepairDataSources, EachFileRepointedGetsOneRecordWithItsCountAndFirstNames) {
  for (const std::string name : {"Sales 1", "Sales 2",
                                 "Sales\x1b"
                                 "3",
                                 "Sales 4", "Sales 5"}) {
    add_data_source(ODBC_SYSTEM_DSN, name, kAnsi);
  }
  add_data_source(ODBC_SYSTEM_DSN, "Theirs", "Acme");
  add_data_source(ODBC_USER_DSN, "Mine", kUnicode);
  fakes::FakeSystemLog log;
  EXPECT_EQ(registration::repair_data_sources(ODBC_SYSTEM_DSN, "", report, odbc, files, log),
            StageResult::succeeded);
  EXPECT_EQ(log.records, (std::vector<std::string>{
                             "repointed: 5 data sources in the system odbc.ini: Sales 1, Sales 2, "
                             "Sales\\x1b3, ...",
                             "repointed: 1 data source in the user odbc.ini: Mine"}));

  fakes::FakeSystemLog again;
  EXPECT_EQ(registration::repair_data_sources(ODBC_SYSTEM_DSN, "", report, odbc, files, again),
            StageResult::succeeded);
  EXPECT_EQ(again.records, std::vector<std::string>{});
}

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

// Each call of a whole run fails in turn: the stage ends there with one line
// that names what the call was for, the entry and the driver manager's
// message, makes no call after it but the error record's, and leaves the
// system files' modes alone.
TEST_F(RepairDataSources, EachFailedCallEndsTheStageWithOneLineNamingItsEntry) {
  const std::string read_default = "Cannot read the data source Local Zephrane";
  const std::string list_system = "Cannot list the system data sources";
  const std::string write_default = "Cannot write the data source Local Zephrane";
  const std::string read_sales = "Cannot read the data source Sales";
  const std::string write_sales = "Cannot write the data source Sales";
  const std::string list_user = "Cannot list the user data sources";
  const std::string read_mine = "Cannot read the data source Mine";
  const std::string write_mine = "Cannot write the data source Mine";
  // By the number of the call that fails, in the order of the first test's
  // calls: each mode set fails as the call it is made for.
  const std::vector<std::string> failures{
      read_default, read_default, list_system,   list_system,   write_default, write_default,
      read_default, read_default, write_default, write_default, list_system,   list_system,
      read_sales,   read_sales,   read_sales,    read_sales,    write_sales,   write_sales,
      list_user,    list_user,    read_mine,     read_mine,     read_mine,     read_mine,
      write_mine,   write_mine,
  };
  for (const bool with_record : {true, false}) {
    for (std::size_t number = 1; number <= failures.size(); ++number) {
      SCOPED_TRACE("call " + std::to_string(number) + (with_record ? "" : ", no record"));
      fakes::FakeOdbc failing;
      failing.set(ODBC_SYSTEM_DSN, "ODBC Data Sources", "Sales", kAnsi);
      failing.set(ODBC_SYSTEM_DSN, "Sales", "Driver", "/old/lib.so");
      failing.set(ODBC_USER_DSN, "ODBC Data Sources", "Mine", kUnicode);
      failing.set(ODBC_USER_DSN, "Mine", "Driver", "/old/lib.so");
      failing.fail_call_number = number;
      failing.queue_error_record = with_record;
      fakes::FakeReport lines;
      fakes::FakeFiles modes;

      EXPECT_EQ(registration::repair_data_sources(ODBC_SYSTEM_DSN, "", lines, failing, modes),
                StageResult::failed);

      const std::string reason =
          with_record ? "General error request failed" : "the driver manager gave no reason";
      EXPECT_EQ(lines.written, "Failed (" + failures[number - 1] + ": " + reason + ")\n");
      EXPECT_EQ(lines.writes, 1);
      ASSERT_EQ(failing.calls.size(), number + 1);
      EXPECT_EQ(failing.calls.back(), "SQLInstallerError 1 max 255");
      EXPECT_TRUE(modes.chmods.empty());
    }
  }
}

// unixODBC fails a read whose file cannot be found (root's own user file
// where root has no Library/ODBC) with "component not found": that read
// found nothing, as a missing file counts as empty, and the stage goes on.
TEST_F(RepairDataSources, AReadThatFindsNoFileCountsAsEmpty) {
  // The reads among the first test's calls, by number.
  for (const std::size_t number : {2u, 4u, 8u, 12u, 14u, 16u, 20u, 22u, 24u}) {
    SCOPED_TRACE("call " + std::to_string(number));
    fakes::FakeOdbc missing;
    missing.set(ODBC_SYSTEM_DSN, "ODBC Data Sources", "Sales", kAnsi);
    missing.set(ODBC_SYSTEM_DSN, "Sales", "Driver", "/old/lib.so");
    missing.set(ODBC_USER_DSN, "ODBC Data Sources", "Mine", kUnicode);
    missing.set(ODBC_USER_DSN, "Mine", "Driver", "/old/lib.so");
    missing.fail_call_number = number;
    missing.failure_code = platform::ODBC_ERROR_COMPONENT_NOT_FOUND;
    missing.failure_message = "Unable to find component name";
    fakes::FakeReport lines;
    fakes::FakeFiles modes;

    EXPECT_EQ(registration::repair_data_sources(ODBC_SYSTEM_DSN, "", lines, missing, modes),
              StageResult::succeeded);

    EXPECT_EQ(lines.written, "");
    EXPECT_EQ(modes.chmods.size(), 2u);
    ASSERT_GT(missing.calls.size(), number);
    EXPECT_TRUE(missing.calls[number - 1].starts_with("SQLGetPrivateProfileString"))
        << missing.calls[number - 1];
  }
}

// A name from an account's file may hold bytes a terminal takes for
// controls, and be of any length: the line shows it escaped and cut.
TEST_F(RepairDataSources, AFailureLineShowsAnEntryEscapedAndCut) {
  struct Case {
    std::string name, shown;
  };
  const Case cases[] = {
      {"Caf\xc3\xa9 \xe2\x82\xac", "Caf\xc3\xa9 \xe2\x82\xac"},  // well-formed UTF-8 stays
      {"a\x1b[2Jb", "a\\x1b[2Jb"},
      {"csi\x9b"
       "31m",
       "csi\\x9b31m"},                   // a lone C1 byte
      {"c1\xc2\x9b", "c1\\xc2\\x9b"},    // a C1 control spelled in UTF-8
      {"cut\xe2\x82", "cut\\xe2\\x82"},  // a sequence cut short
      {"del\x7f", "del\\x7f"},
      // a name's own "\x1b" is not taken for an escape
      {"back\\x1b", "back\\\\x1b"},
      {std::string(200, 'n'), std::string(160, 'n') + "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    fakes::FakeOdbc failing;
    failing.set(ODBC_USER_DSN, "Local Zephrane", "Driver", expected::kAnsiLibrary);
    failing.set(ODBC_USER_DSN, "ODBC Data Sources", c.name, kAnsi);
    failing.set(ODBC_USER_DSN, c.name, "Driver", "/old/lib.so");
    failing.refuse_writes = true;
    failing.refusal_message = "General error request failed";
    fakes::FakeReport lines;

    EXPECT_EQ(registration::repair_data_sources(ODBC_USER_DSN, "", lines, failing, files),
              StageResult::failed);

    EXPECT_EQ(lines.written, "Failed (Cannot write the data source " + c.shown +
                                 ": General error request failed)\n");
  }
}

// More names than the first area holds: the listing is made again in a
// larger area until it is whole, however the driver manager cuts it, and
// every data source is visited.
TEST_F(RepairDataSources, ListsAgainInALargerAreaUntilEveryDataSourceIsVisited) {
  for (const bool cut_before_name : {false, true}) {
    SCOPED_TRACE(cut_before_name ? "cut before a name" : "cut at the last byte");
    fakes::FakeOdbc many;
    many.list_cuts_before_name = cut_before_name;
    many.set(ODBC_SYSTEM_DSN, "Local Zephrane", "Driver", kAnsiLibrary);
    fakes::FakeOdbc::Section listed{"ODBC Data Sources", {}};
    constexpr int kDataSources = 3000;
    for (int i = 0; i < kDataSources; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "Stale %04d", i);
      listed.entries.push_back({name, i % 2 == 0 ? kAnsi : kUnicode});
      many.odbc_ini[ODBC_SYSTEM_DSN].push_back({name, {{"Driver", "/old/lib.so"}}});
    }
    many.odbc_ini[ODBC_SYSTEM_DSN].push_back(listed);

    EXPECT_EQ(registration::repair_data_sources(ODBC_SYSTEM_DSN, "", report, many, files),
              StageResult::succeeded);

    EXPECT_EQ(report.written, "");
    int repointed = 0;
    for (int i = 0; i < kDataSources; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "Stale %04d", i);
      const std::string driver = many.get(ODBC_SYSTEM_DSN, name, "Driver");
      repointed += driver == (i % 2 == 0 ? kAnsiLibrary : kUnicodeLibrary);
    }
    EXPECT_EQ(repointed, kDataSources);
    // The default's keys fit the first area. 33,000 bytes of names: the
    // system pass lists in the first area, then in four times its room; the
    // user pass's empty list fits the first.
    std::vector<int> listings;
    for (const int room : many.list_areas) {
      if (room != 0) listings.push_back(room);
    }
    EXPECT_EQ(listings, (std::vector<int>{32000, 32000, 128000, 32000}));
  }
}

// Names past the largest area would be left unvisited under an "OK".
TEST_F(RepairDataSources, MoreNamesThanTheLargestAreaHoldsFailTheStage) {
  fakes::FakeOdbc endless;
  endless.set(ODBC_USER_DSN, "Local Zephrane", "Driver", kAnsiLibrary);
  fakes::FakeOdbc::Section listed{"ODBC Data Sources", {}};
  const std::string padding(60, 'p');
  for (std::size_t bytes = 0; bytes <= registration::kNameAreaLimit;) {
    listed.entries.push_back({padding + std::to_string(listed.entries.size()), kAnsi});
    bytes += listed.entries.back().key.size() + 1;
  }
  endless.odbc_ini[ODBC_USER_DSN].push_back(listed);

  EXPECT_EQ(registration::repair_data_sources(ODBC_USER_DSN, "", report, endless, files),
            StageResult::failed);

  EXPECT_EQ(report.written,
            "Failed (Cannot list the user data sources: more names than 4 MiB hold)\n");
  for (const std::string& call : endless.calls) {
    EXPECT_FALSE(call.starts_with("SQLWritePrivateProfileString")) << call;
  }
  EXPECT_EQ(endless.list_areas.back(), int(registration::kNameAreaLimit));
  EXPECT_TRUE(files.chmods.empty());
}

}  // namespace
