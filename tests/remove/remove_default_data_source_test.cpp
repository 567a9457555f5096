/*
 * Checks how the default data source is removed, using a fake driver manager that holds entries
 * per mode and records its calls as text, and a fake report that collects outcome lines. A test
 * seeds entries, sets the fake's refusal switches where needed, calls run(), then compares the
 * stage result, the entries left, the calls and the reported text. The fakes belong to the
 * fixture, so a test that loops must reset what a case may have changed before seeding the next.
 */
#include "remove/remove_default_data_source.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expected_drivers.h"
#include "fake_odbc.h"
#include "fake_report.h"

namespace {

using expected::kAnsi;
using expected::kAnsiLibrary;
using expected::kUnicode;
using outcome::StageResult;
using platform::ODBC_SYSTEM_DSN;
using platform::ODBC_USER_DSN;

constexpr const char* kDefault = "Local Zephrane";
constexpr const char* kList = "ODBC Data Sources";

class RemoveDefaultDataSource : public ::testing::Test {
 protected:
  StageResult run(std::uint16_t mode = ODBC_SYSTEM_DSN) {
    return removal::remove_default_data_source(mode, report, odbc);
  }
  // Picks out by prefix the recorded calls that change something, in call order, so reads, mode
  // sets and SQLInstallerError fall away. An empty result means nothing was written, not even a
  // value equal to the old one.
  std::vector<std::string> writes() const {
    std::vector<std::string> found;
    for (const std::string& call : odbc.calls) {
      if (call.starts_with("SQLWrite") || call.starts_with("SQLRemove")) found.push_back(call);
    }
    return found;
  }
  // Another vendor's data source, and one of ours that is not the default:
  // neither may be touched.
  void add_neighbours(std::uint16_t mode) {
    odbc.set(mode, kList, "Sales", "SQLite3");
    odbc.set(mode, "Sales", "Driver", "/usr/lib/libsqlite3odbc.so");
    // Reports uses the same driver as the default, so a removal that went by driver instead of by
    // name would take it too.
    odbc.set(mode, kList, "Reports", kAnsi);
    odbc.set(mode, "Reports", "Driver", kAnsiLibrary);
  }
  void expect_neighbours_kept(std::uint16_t mode) {
    EXPECT_EQ(odbc.get(mode, kList, "Sales"), "SQLite3");
    EXPECT_EQ(odbc.get(mode, "Sales", "Driver"), "/usr/lib/libsqlite3odbc.so");
    EXPECT_EQ(odbc.get(mode, kList, "Reports"), kAnsi);
    EXPECT_EQ(odbc.get(mode, "Reports", "Driver"), kAnsiLibrary);
  }
  fakes::FakeReport report;
  fakes::FakeOdbc odbc;
};

// Removed only while it is the ANSI driver's, by the setup's own rule.
TEST_F(RemoveDefaultDataSource, RemovesItOnlyWhileItIsBoundToTheAnsiDriver) {
  const std::string other_volume =
      "/Volumes/Old/Library/ODBC/Halvoren Zephrane ODBC Driver.bundle/Contents/MacOS/"
      "zephodbc_r.so";
  struct Case {
    std::string what;
    std::string driver;  // its Driver entry; "" for none
    std::string listed;  // its "ODBC Data Sources" entry; "" for none
    bool removed;
  };
  // Where there is a Driver entry, it decides alone: the row rebound to the Unicode driver stays
  // although the list still names the ANSI driver. The list entry counts when Driver is missing.
  // Of two paths ending in zephodbc_r.so, the one inside the bundle folder matches and
  // /usr/lib/zephodbc_r.so does not.
  const Case cases[] = {
      {"bound by name", kAnsi, "", true},
      {"bound by name in other letter case", "halvoren zephrane odbc driver", kAnsi, true},
      {"bound by the library path", kAnsiLibrary, kAnsi, true},
      {"bound by a library path below another destination", other_volume, "", true},
      {"no Driver entry, listed for the ANSI driver", "", kAnsi, true},
      {"rebound to the Unicode driver", kUnicode, kAnsi, false},
      {"rebound to another vendor", "/usr/lib/libsqlite3odbc.so", kAnsi, false},
      {"a library of that name outside the bundle", "/usr/lib/zephodbc_r.so", "", false},
      {"a name that only begins like the driver's", "Halvoren Zephrane ODBC Driver 2", "", false},
      {"no Driver entry, listed for another driver", "", "SQLite3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    odbc = {};
    add_neighbours(ODBC_SYSTEM_DSN);
    // Gives rows without a Driver entry a section too. Otherwise the row listed for SQLite3 would
    // have no section to keep, and the one listed for the ANSI driver would pass its section check
    // with nothing removed.
    odbc.set(ODBC_SYSTEM_DSN, kDefault, "Database", "/srv/sales.db");
    if (!c.driver.empty()) odbc.set(ODBC_SYSTEM_DSN, kDefault, "Driver", c.driver);
    if (!c.listed.empty()) odbc.set(ODBC_SYSTEM_DSN, kList, kDefault, c.listed);

    EXPECT_EQ(run(), StageResult::succeeded);

    EXPECT_EQ(odbc.find_section(ODBC_SYSTEM_DSN, kDefault) == nullptr, c.removed);
    EXPECT_EQ(odbc.get(ODBC_SYSTEM_DSN, kList, kDefault), c.removed ? "" : c.listed);
    if (!c.removed) {
      EXPECT_EQ(writes(), std::vector<std::string>{});
    }
    expect_neighbours_kept(ODBC_SYSTEM_DSN);
    EXPECT_EQ(report.writes, 0);
  }
}

// unixODBC keeps the "ODBC Data Sources" entry of a data source it removes,
// iODBC drops it; the entry is deleted only where it is still there.
TEST_F(RemoveDefaultDataSource, DeletesTheListEntryOnlyWhereTheDriverManagerKeptIt) {
  for (const bool keeps_listing : {true, false}) {
    SCOPED_TRACE(keeps_listing ? "keeps the entry" : "drops the entry");
    odbc = {};
    odbc.removal_keeps_listing = keeps_listing;
    odbc.set(ODBC_USER_DSN, kList, kDefault, kAnsi);
    odbc.set(ODBC_USER_DSN, kDefault, "Driver", "/Volumes/Disk" + kAnsiLibrary);

    EXPECT_EQ(run(ODBC_USER_DSN), StageResult::succeeded);

    // The section goes first and the list entry after it, and comparing vectors checks that order.
    // Where the entry went with the section, the single call shows that no needless delete was
    // tried.
    std::vector<std::string> expected{"SQLRemoveDSNFromIni Local Zephrane"};
    if (keeps_listing) {
      expected.push_back(
          "SQLWritePrivateProfileString ODBC Data Sources / Local Zephrane = (delete) in "
          "odbc.ini");
    }
    EXPECT_EQ(writes(), expected);
    EXPECT_EQ(odbc.find_section(ODBC_USER_DSN, kDefault), nullptr);
    EXPECT_EQ(odbc.get(ODBC_USER_DSN, kList, kDefault), "");
    for (const std::string& call : odbc.calls) {
      if (call.starts_with("SQLSetConfigMode")) {
        EXPECT_EQ(call, "SQLSetConfigMode 1");
      }
    }
  }
}

TEST_F(RemoveDefaultDataSource, AbsentDefaultWritesNothing) {
  add_neighbours(ODBC_SYSTEM_DSN);
  EXPECT_EQ(run(), StageResult::succeeded);
  EXPECT_EQ(writes(), std::vector<std::string>{});
  expect_neighbours_kept(ODBC_SYSTEM_DSN);
}

// The default of the other mode is another run's: a system removal leaves
// the running account's own "Local Zephrane" alone.
TEST_F(RemoveDefaultDataSource, WorksInTheGivenModeOnly) {
  // Both modes hold the same binding, so the mode passed to run() is what decides which one goes.
  odbc.set(ODBC_SYSTEM_DSN, kDefault, "Driver", kAnsiLibrary);
  odbc.set(ODBC_USER_DSN, kDefault, "Driver", kAnsiLibrary);
  EXPECT_EQ(run(ODBC_SYSTEM_DSN), StageResult::succeeded);
  EXPECT_EQ(odbc.find_section(ODBC_SYSTEM_DSN, kDefault), nullptr);
  EXPECT_NE(odbc.find_section(ODBC_USER_DSN, kDefault), nullptr);
}

TEST_F(RemoveDefaultDataSource, ARefusalEndsWithOneLine) {
  struct Case {
    std::string what;
    bool refuse_removal;
    bool refuse_list_delete;
    bool queue_record;
    std::string line;
  };
  // The list entry is refused after the section has already gone, yet the line is the same as for
  // the section. Without a queued error record, a fixed text stands in for the reason.
  const Case cases[] = {
      {"the section", true, false, true,
       "Failed (Cannot remove the data source Local Zephrane: Request failed)\n"},
      {"the list entry", false, true, true,
       "Failed (Cannot remove the data source Local Zephrane: Request failed)\n"},
      {"no record", true, false, false,
       "Failed (Cannot remove the data source Local Zephrane: the driver manager gave no "
       "reason)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    odbc = {};
    report = {};
    odbc.set(ODBC_SYSTEM_DSN, kList, kDefault, kAnsi);
    odbc.set(ODBC_SYSTEM_DSN, kDefault, "Driver", kAnsi);
    odbc.refuse_dsn_removal = c.refuse_removal;
    odbc.refuse_writes = c.refuse_list_delete;
    odbc.queue_error_record = c.queue_record;
    odbc.refusal_message = "Request failed";
    EXPECT_EQ(run(), StageResult::failed);
    EXPECT_EQ(report.written, c.line);
    EXPECT_EQ(report.writes, 1);
  }
}

// Each call fails in turn, the mode sets and the reads included: the stage
// ends there with one line; a failed read removes nothing.
TEST_F(RemoveDefaultDataSource, EachFailedCallEndsTheStageWithOneLine) {
  const std::string read = "Failed (Cannot read the data source Local Zephrane: Request failed)\n";
  const std::string remove =
      "Failed (Cannot remove the data source Local Zephrane: Request failed)\n";
  // Read Driver, read the list entry, remove, read the entry again, delete it.
  const std::string lines[] = {read, read, read, read, remove, remove, read, read, remove, remove};
  // Calls come in pairs, a mode set and then the call it is for: 1 to 4 are the two reads, 5 and 6
  // the removal, 7 and 8 the second look at the list entry, 9 and 10 its deletion. Failing call 7
  // thus reports a read error although the section is already gone.
  for (std::size_t number = 1; number <= std::size(lines); ++number) {
    SCOPED_TRACE("call " + std::to_string(number));
    odbc = {};
    report = {};
    odbc.set(ODBC_SYSTEM_DSN, kList, kDefault, kAnsi);
    odbc.set(ODBC_SYSTEM_DSN, kDefault, "Driver", kAnsi);
    odbc.fail_call_number = number;
    odbc.failure_message = "Request failed";

    EXPECT_EQ(run(), StageResult::failed);

    EXPECT_EQ(report.written, lines[number - 1]);
    EXPECT_EQ(report.writes, 1);
    // The calls up to the failing one, plus one request for its error record: four calls when
    // number is 3. This is an ASSERT because back() must not run on an empty vector.
    ASSERT_EQ(odbc.calls.size(), number + 1);
    EXPECT_EQ(odbc.calls.back(), "SQLInstallerError 1 max 255");
    // Call 5 sets the mode for the removal, so a failure up to call 4 must leave the section in
    // place.
    if (number <= 4) {
      EXPECT_NE(odbc.find_section(ODBC_SYSTEM_DSN, kDefault), nullptr);
    }
  }
}

}  // namespace
