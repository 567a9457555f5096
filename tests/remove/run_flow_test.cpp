/*
 * Runs the whole remover against fakes and checks what it reports, what it leaves in the fake
 * driver manager and which calls it makes. Each test usually builds its starting state with
 * set_up_once, which uses the real registration stages, then calls run, which parses the arguments
 * and passes them to run_remover with the same fakes. Setup has to come first because it empties
 * the call log, so that later checks see the removal's calls alone. Tests that run more than one
 * case reset the fakes themselves.
 */
#include "remove/run.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "args.h"
#include "expected_drivers.h"
#include "fake_authorization.h"
#include "fake_files.h"
#include "fake_odbc.h"
#include "fake_report.h"
#include "fake_system_log.h"
#include "registration/register_drivers.h"
#include "registration/repair_data_sources.h"

namespace {

using expected::kAnsi;
using expected::kUnicode;
using platform::ODBC_SYSTEM_DSN;
using testing_args::Args;

// GoogleTest builds a new fixture for each TEST_F, so the fakes start fresh per test, but not per
// loop pass or per second run inside one test.
class RemoveRun : public ::testing::Test {
 protected:
  // A system as one setup run leaves it, beside another vendor's entries.
  void set_up_once() {
    // Setup reports to its own object, so its output cannot mix with the removal's text, which the
    // tests compare whole.
    fakes::FakeReport setup_report;
    fakes::FakeFiles files;
    // ASSERT macros return from the function they stand in, so this helper has to return void, and
    // a failure here ends the helper but not the calling test.
    ASSERT_EQ(registration::register_drivers(false, "", setup_report, odbc).result,
              outcome::StageResult::succeeded);
    ASSERT_EQ(registration::repair_data_sources(ODBC_SYSTEM_DSN, "", setup_report, odbc, files),
              outcome::StageResult::succeeded);
    // Only the call log is emptied; the registered sections and usage counts stay for the removal
    // to work on.
    odbc.calls.clear();
  }
  void run(const Args& args, bool command_line_install = true) {
    const installer::ArgumentVector vector = args.vector();
    removal::run_remover(vector, removal::read_command_line(vector), command_line_install, report,
                         {authorization, odbc});
  }
  // Matches by prefix: SQLWritePrivateProfileString would count as a write, SQLRemoveDriver would
  // not.
  bool wrote_anything() const {
    for (const std::string& call : odbc.calls) {
      if (call.starts_with("SQLWrite") || call.starts_with("SQLRemoveDSN")) return true;
    }
    return false;
  }

  fakes::FakeAuthorization authorization;
  fakes::FakeReport report;
  fakes::FakeOdbc odbc;
};

TEST_F(RemoveRun, TakesAwayWhatOneSetupLeftAndEndsOk) {
  odbc.set(ODBC_SYSTEM_DSN, "ODBC Data Sources", "Sales", "SQLite3");
  odbc.set(ODBC_SYSTEM_DSN, "Sales", "Driver", "/usr/lib/libsqlite3odbc.so");
  odbc.usage_counts["SQLite3"] = 1;
  set_up_once();

  run({"zephrane-odbc-remove"});

  EXPECT_EQ(report.written, "OK\n");
  EXPECT_EQ(report.closes, 1);
  // Comparing the whole map shows that the removed drivers' entries are gone, not left at zero,
  // and that the other vendor's count is untouched.
  EXPECT_EQ(odbc.usage_counts, (std::map<std::string, std::uint32_t>{{"SQLite3", 1}}));
  EXPECT_EQ(odbc.find_section(ODBC_SYSTEM_DSN, "Local Zephrane"), nullptr);
  EXPECT_EQ(odbc.get(ODBC_SYSTEM_DSN, "Sales", "Driver"), "/usr/lib/libsqlite3odbc.so");
  EXPECT_EQ(odbc.get(ODBC_SYSTEM_DSN, "ODBC Data Sources", "Sales"), "SQLite3");
}

// The removal's records begin with its start and end with the same line
// the report stream got, the count-left line included.
TEST_F(RemoveRun, TheSystemLogHoldsTheStartAndTheOutcome) {
  set_up_once();
  set_up_once();
  fakes::FakeSystemLog log;
  const Args args{"zephrane-odbc-remove", "/Volumes/Disk"};
  const installer::ArgumentVector vector = args.vector();
  // Called directly because run passes neither a system log nor a user id; the 501 given here
  // returns in the start record.
  removal::run_remover(vector, removal::read_command_line(vector), true, report,
                       {authorization, odbc, platform::configuration_in_place(), log, 501});
  // front and back on an empty vector are undefined, so the test stops here if nothing was logged.
  ASSERT_FALSE(log.records.empty());
  EXPECT_EQ(log.records.front(),
            "start: zephrane-odbc-remove, destination /Volumes/Disk, user 501");
  ASSERT_FALSE(report.written.empty());
  // The report line ends with a newline that the record lacks, so the last character is cut before
  // comparing.
  EXPECT_EQ(log.records.back(), "outcome: " + report.written.substr(0, report.written.size() - 1));
  EXPECT_EQ(report.writes, 1);
}

// A removal that leaves other installs' uses succeeded: its line begins
// with OK, says how many uses stay and how to take the drivers away whole.
TEST_F(RemoveRun, ACountLeftIsToldOnTheOkLine) {
  struct Case {
    const char* what;
    int setups;
    bool all;
    std::string line;
  };
  // Without --all, the count left is the setups less one: eight setups leave 7.
  const Case cases[] = {
      {"two setups", 2, false, "OK (usage count 1 left: the drivers stay; --all removes them)\n"},
      {"eight setups", 8, false, "OK (usage count 7 left: the drivers stay; --all removes them)\n"},
      {"eight setups, --all", 8, true, "OK\n"},
      {"one setup", 1, false, "OK\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this reset the use left by the first case would add to the next: 1 + 8 setups - 1
    // removal would report 8 instead of 7.
    odbc = {};
    report = {};
    for (int i = 0; i < c.setups; ++i) set_up_once();
    if (c.all) {
      run({"zephrane-odbc-remove", "--all"});
    } else {
      run({"zephrane-odbc-remove"});
    }
    EXPECT_EQ(report.written, c.line);
    EXPECT_EQ(report.closes, 1);
    // The default data source goes with the ANSI driver's last use only.
    EXPECT_EQ(odbc.find_section(ODBC_SYSTEM_DSN, "Local Zephrane") != nullptr, c.line != "OK\n");
  }
}

TEST_F(RemoveRun, ASecondRunEndsOkAndWritesNothing) {
  set_up_once();
  run({"zephrane-odbc-remove"});
  // Drops the first removal's calls, so that only the second run is judged.
  odbc.calls.clear();
  report = {};

  run({"zephrane-odbc-remove"});

  EXPECT_EQ(report.written, "OK\n");
  EXPECT_FALSE(wrote_anything());
}

// After two setups one removal undoes one: both drivers stay, and so does
// the default data source that goes with them; --all takes everything.
TEST_F(RemoveRun, OneRemovalAfterTwoSetupsKeepsTheDriversAndTheDefault) {
  set_up_once();
  set_up_once();

  run({"zephrane-odbc-remove"});
  EXPECT_EQ(report.written, "OK (usage count 1 left: the drivers stay; --all removes them)\n");
  EXPECT_EQ(odbc.usage_counts, (std::map<std::string, std::uint32_t>{{kAnsi, 1}, {kUnicode, 1}}));
  EXPECT_NE(odbc.find_section(ODBC_SYSTEM_DSN, "Local Zephrane"), nullptr);

  report = {};
  // One use is left from above, so this setup brings each driver back to two and --all has more
  // than a single use to clear.
  set_up_once();
  run({"zephrane-odbc-remove", "--all"});
  EXPECT_EQ(report.written, "OK\n");
  EXPECT_TRUE(odbc.usage_counts.empty());
  EXPECT_EQ(odbc.find_section(ODBC_SYSTEM_DSN, "Local Zephrane"), nullptr);
}

TEST_F(RemoveRun, AFailedStageEndsWithItsLineAlone) {
  set_up_once();
  // The second driver removal is refused and the expected line names the Unicode driver, so this
  // also pins the order, ANSI first.
  odbc.refuse_remove_number = 2;
  odbc.refusal_message = "General installer error";
  run({"zephrane-odbc-remove"});
  EXPECT_EQ(report.written,
            "Failed (Cannot remove the driver Halvoren Zephrane ODBC Driver (Unicode): General "
            "installer error)\n");
  EXPECT_EQ(report.closes, 0);
  // The default data source is not reached once a driver was refused.
  EXPECT_NE(odbc.find_section(ODBC_SYSTEM_DSN, "Local Zephrane"), nullptr);
}

// The setup's rights stage, on the path below the destination.
TEST_F(RemoveRun, AsksForTheRightsFirstAndHandsOverWithTheSameArguments) {
  struct Case {
    std::string what;
    // The replies to successive rights requests; a second request follows only when the first is
    // denied.
    std::vector<platform::OSStatus> answers;
    std::string line;
    std::vector<std::string> operations;
  };
  const Case cases[] = {
      {"granted silently",
       {platform::errAuthorizationSuccess},
       "OK\n",
       {"create", "copy 2", "free 8"}},
      {"granted after asking",
       {platform::errAuthorizationDenied, platform::errAuthorizationSuccess},
       "",
       {"create", "copy 2", "copy 3", "execute", "free 8"}},
      {"refused",
       {},
       "Failed (Cannot acquire the right privileges)\n",
       {"create", "copy 2", "copy 3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    odbc = {};
    report = {};
    authorization = {};
    set_up_once();
    authorization.answers = c.answers;

    run({"/opt/bin/zephrane-odbc-remove", "--all", "/Volumes/Disk"}, false);

    EXPECT_EQ(report.written, c.line);
    EXPECT_EQ(authorization.operations(), c.operations);
    const auto copies = authorization.calls_of("copy");
    ASSERT_FALSE(copies.empty());
    EXPECT_EQ(copies[0]->items[0].value, "/Volumes/Disk/Library/ODBC/odbcinst.ini");
    // When the tool is launched again or the rights are refused, this process must leave the
    // driver manager alone; set_up_once has already emptied the log.
    if (c.line != "OK\n") {
      EXPECT_TRUE(odbc.calls.empty());
    }
    // Only the case granted after asking gets here; the program path travels apart from the
    // arguments, which keep their order.
    for (const auto* execute : authorization.calls_of("execute")) {
      EXPECT_EQ(execute->tool_path, "/opt/bin/zephrane-odbc-remove");
      EXPECT_EQ(execute->arguments, (std::vector<std::string>{"--all", "/Volumes/Disk"}));
    }
  }
}

TEST_F(RemoveRun, CommandLineInstallAsksForNoRights) {
  run({"zephrane-odbc-remove"}, true);
  EXPECT_TRUE(authorization.calls.empty());
  EXPECT_EQ(report.written, "OK\n");
}

}  // namespace
