/*
 * Checks how the ANSI and Unicode drivers are unregistered, with and without --all, using a fake
 * driver manager that keeps a usage count per driver and records its calls. Tests seed the counts,
 * choose how the fake counts or fails, call run(), and compare the result, the counts left, the
 * exact calls and the reported line. The ANSI driver is handled first, so a failure there leaves
 * the Unicode driver untouched.
 */
#include "remove/remove_drivers.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "expected_drivers.h"
#include "fake_odbc.h"
#include "fake_report.h"

namespace {

using expected::kAnsi;
using expected::kUnicode;
using outcome::StageResult;
using Counts = std::map<std::string, std::uint32_t>;

class RemoveDrivers : public ::testing::Test {
 protected:
  // Takes all first, while remove_drivers takes given first and all third. Both are bool, so
  // swapping them would still compile. The defaults describe a removal from the running system.
  removal::DriverRemovalResult run(bool all, bool given = false, std::string_view prefix = "") {
    return removal::remove_drivers(given, prefix, all, report, odbc);
  }
  // Keeps everything but the mode sets, SQLInstallerError included, so a test can state its calls
  // without the mode set before each one.
  std::vector<std::string> calls_but_modes() const {
    std::vector<std::string> kept;
    for (const std::string& call : odbc.calls) {
      if (!call.starts_with("SQLSetConfigMode")) kept.push_back(call);
    }
    return kept;
  }
  fakes::FakeReport report;
  fakes::FakeOdbc odbc;
};

// What a removal leaves, by the counts the driver manager kept before it.
TEST_F(RemoveDrivers, TakesOneUseAwayOrEveryUseWithAll) {
  struct Case {
    std::string what;
    bool counting;  // the driver manager keeps a usage count (unixODBC), or none (iODBC)
    Counts before;
    bool all;
    Counts after;
    bool ansi_gone;
    // Not a sum: two setups leave 1 and 1, and this is 1. It can also come from the Unicode driver
    // alone, as in the row where the ANSI driver is gone and 1 is left.
    std::uint32_t count_left;
  };
  // The damaged count shows why --all does not count down by ones, which would take over four
  // billion calls. One removal leaves 4294967289, the count is then written as 1, and a second
  // removal takes it to zero. Nothing registered is a success too, with the ANSI driver reported
  // as gone.
  const Case cases[] = {
      {"one setup", true, {{kAnsi, 1}, {kUnicode, 1}}, false, {}, true, 0},
      {"two setups",
       true,
       {{kAnsi, 2}, {kUnicode, 2}},
       false,
       {{kAnsi, 1}, {kUnicode, 1}},
       false,
       1},
      {"two setups, --all", true, {{kAnsi, 2}, {kUnicode, 2}}, true, {}, true, 0},
      {"a damaged count, --all", true, {{kAnsi, 4294967290u}, {kUnicode, 7}}, true, {}, true, 0},
      {"counts apart", true, {{kAnsi, 3}, {kUnicode, 1}}, false, {{kAnsi, 2}}, false, 2},
      {"only the Unicode driver counted twice",
       true,
       {{kAnsi, 1}, {kUnicode, 2}},
       false,
       {{kUnicode, 1}},
       true,
       1},
      {"nothing registered", true, {}, false, {}, true, 0},
      {"no count kept, two setups", false, {{kAnsi, 1}, {kUnicode, 1}}, false, {}, true, 0},
      {"another vendor's driver stays",
       true,
       {{kAnsi, 1}, {"SQLite3", 2}},
       true,
       {{"SQLite3", 2}},
       true,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    odbc = {};
    odbc.keeps_usage_count = c.counting;
    odbc.usage_counts = c.before;
    report = {};
    const removal::DriverRemovalResult result = run(c.all);
    EXPECT_EQ(result.result, StageResult::succeeded);
    EXPECT_EQ(result.ansi_driver_gone, c.ansi_gone);
    EXPECT_EQ(result.count_left, c.count_left);
    // A driver whose last use goes must leave the map, not stay with a count of 0. Comparing whole
    // maps also shows that another vendor's count is unchanged.
    EXPECT_EQ(odbc.usage_counts, c.after);
    EXPECT_EQ(report.writes, 0);
    // SQLRemoveDriver can be told to remove the driver's data sources as well; no call here may
    // ask for that.
    for (const std::string& call : odbc.calls) {
      EXPECT_EQ(call.find("with its data sources"), std::string::npos) << call;
    }
  }
}

TEST_F(RemoveDrivers, SetsTheSetupsModeBeforeEveryCallAnsiFirst) {
  for (const bool given : {false, true}) {
    SCOPED_TRACE(given ? "destination" : "system");
    odbc = {};
    // The two counts take different paths. ANSI goes from 3 to 2, is written as 1 and removed
    // again; Unicode goes from 1 to 0 with one removal, so no count is written for it.
    odbc.usage_counts = {{kAnsi, 3}, {kUnicode, 1}};
    const removal::DriverRemovalResult result = run(/*all=*/true, given);
    const std::string mode = given ? "SQLSetConfigMode 1" : "SQLSetConfigMode 2";
    EXPECT_EQ(result.mode, given ? platform::ODBC_USER_DSN : platform::ODBC_SYSTEM_DSN);
    const std::vector<std::string> expected{
        mode,
        "SQLRemoveDriver " + std::string(kAnsi),
        mode,
        "SQLWritePrivateProfileString " + std::string(kAnsi) + " / UsageCount = 1 in odbcinst.ini",
        mode,
        "SQLRemoveDriver " + std::string(kAnsi),
        mode,
        "SQLRemoveDriver " + std::string(kUnicode),
    };
    EXPECT_EQ(odbc.calls, expected);
  }
}

// Without --all, a count above zero is what the driver manager is for: no
// count is ever written.
TEST_F(RemoveDrivers, WithoutAllOnlyRemovesOnce) {
  odbc.usage_counts = {{kAnsi, 5}, {kUnicode, 5}};
  (void)run(/*all=*/false);
  const std::vector<std::string> expected{"SQLRemoveDriver " + std::string(kAnsi),
                                          "SQLRemoveDriver " + std::string(kUnicode)};
  EXPECT_EQ(calls_but_modes(), expected);
}

TEST_F(RemoveDrivers, AbsentDriverManagerMakesNoInstallerCall) {
  odbc.present = false;
  EXPECT_EQ(run(false).result, StageResult::failed);
  EXPECT_EQ(report.written, "Failed (No ODBC Driver Manager found)\n");
  EXPECT_TRUE(odbc.calls.empty());
  EXPECT_EQ(odbc.lookups, std::vector<std::string>{"libodbcinst.so.2"});
}

// The setup takes no destination whose driver paths would not fit, so
// nothing below a longer one can be ours; its files are not even known.
TEST_F(RemoveDrivers, ADestinationTheSetupWouldRefuseIsRefusedBeforeAnyRemoval) {
  odbc.usage_counts = {{kAnsi, 1}, {kUnicode, 1}};
  EXPECT_EQ(run(false, true, std::string(1917, 'p')).result, StageResult::succeeded);
  // The accepted run with 1917 characters used up both counts, so they are seeded again, and its
  // calls are cleared so the checks below see those of the refused run. The report needs no reset,
  // as a success writes nothing.
  odbc.usage_counts = {{kAnsi, 1}, {kUnicode, 1}};
  odbc.calls.clear();
  EXPECT_EQ(run(false, true, std::string(1918, 'p')).result, StageResult::failed);
  EXPECT_EQ(report.written, "Failed (Install destination path too long)\n");
  EXPECT_EQ(calls_but_modes(), std::vector<std::string>{});
  EXPECT_EQ(odbc.usage_counts.size(), 2u);
}

TEST_F(RemoveDrivers, ARefusalEndsTheStageWithOneLineNamingTheDriver) {
  struct Case {
    // Counts SQLRemoveDriver calls alone, not the mode sets between them: without --all, 1 is the
    // ANSI driver and 2 the Unicode one.
    int refused_call;
    bool queue_record;
    bool all;
    std::string line;
    Counts after;
  };
  // A refusal for the Unicode driver does not bring the ANSI driver back: in the second row just
  // the Unicode count remains.
  const Case cases[] = {
      {1,
       true,
       false,
       "Failed (Cannot remove the driver Halvoren Zephrane ODBC Driver: General installer "
       "error)\n",
       {{kAnsi, 1}, {kUnicode, 1}}},
      {2,
       true,
       false,
       "Failed (Cannot remove the driver Halvoren Zephrane ODBC Driver (Unicode): General "
       "installer error)\n",
       {{kUnicode, 1}}},
      {1,
       false,
       false,
       "Failed (Cannot remove the driver Halvoren Zephrane ODBC Driver: the driver manager "
       "gave no reason)\n",
       {{kAnsi, 1}, {kUnicode, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    odbc = {};
    report = {};
    odbc.usage_counts = {{kAnsi, 1}, {kUnicode, 1}};
    odbc.refuse_remove_number = c.refused_call;
    odbc.refusal_message = "General installer error";
    odbc.queue_error_record = c.queue_record;
    EXPECT_EQ(run(c.all).result, StageResult::failed);
    EXPECT_EQ(report.written, c.line);
    EXPECT_EQ(report.writes, 1);
    EXPECT_EQ(odbc.usage_counts, c.after);
    EXPECT_EQ(odbc.calls.back(), "SQLInstallerError 1 max 255");
  }
}

TEST_F(RemoveDrivers, AllFailsWhenTheCountCannotBeBroughtDown) {
  struct Case {
    std::string what;
    bool refuse_writes;
    // When false, writing UsageCount is accepted but does not change the count. The second removal
    // then still leaves a use, and the stage must fail with a reason of its own instead of trying
    // on.
    bool count_key_counts;
    std::string line;
  };
  const Case cases[] = {
      {"the count cannot be written", true, true,
       "Failed (Cannot remove the driver Halvoren Zephrane ODBC Driver: Request failed)\n"},
      {"the count is kept elsewhere", false, false,
       "Failed (Cannot remove the driver Halvoren Zephrane ODBC Driver: its usage count stays "
       "above zero)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    odbc = {};
    report = {};
    // Above 1, so that the first removal leaves uses behind and the count has to be written; from
    // 1 the write would not be reached.
    odbc.usage_counts = {{kAnsi, 3}, {kUnicode, 3}};
    odbc.refuse_writes = c.refuse_writes;
    odbc.usage_count_key_counts = c.count_key_counts;
    odbc.refusal_message = "Request failed";
    EXPECT_EQ(run(/*all=*/true).result, StageResult::failed);
    EXPECT_EQ(report.written, c.line);
    // The Unicode driver is not attempted.
    EXPECT_EQ(odbc.usage_counts.at(kUnicode), 3u);
  }
}

// Each call of a removal with --all fails in turn, the mode sets included:
// the stage ends there with one line naming the driver it was for.
TEST_F(RemoveDrivers, EachFailedCallEndsTheStageWithOneLineNamingTheDriver) {
  const std::string ansi = "Failed (Cannot remove the driver Halvoren Zephrane ODBC Driver: ";
  const std::string unicode =
      "Failed (Cannot remove the driver Halvoren Zephrane ODBC Driver (Unicode): ";
  // The calls of SetsTheSetupsModeBeforeEveryCallAnsiFirst, by number.
  const std::string lines[] = {ansi, ansi, ansi, ansi, ansi, ansi, unicode, unicode};
  // Calls 1 to 6 are three pairs of mode set and call for the ANSI driver, 7 and 8 the pair for
  // the Unicode driver. A failed count write, call 4, is therefore reported as a driver that
  // cannot be removed.
  for (std::size_t number = 1; number <= std::size(lines); ++number) {
    SCOPED_TRACE("call " + std::to_string(number));
    odbc = {};
    report = {};
    odbc.usage_counts = {{kAnsi, 3}, {kUnicode, 1}};
    odbc.fail_call_number = number;
    odbc.failure_message = "General installer error";

    EXPECT_EQ(run(/*all=*/true).result, StageResult::failed);

    EXPECT_EQ(report.written, lines[number - 1] + "General installer error)\n");
    EXPECT_EQ(report.writes, 1);
    ASSERT_EQ(odbc.calls.size(), number + 1);
    EXPECT_EQ(odbc.calls.back(), "SQLInstallerError 1 max 255");
  }
}

}  // namespace
