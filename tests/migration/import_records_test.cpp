// What the migration leaves in the system log: one record for each import
// that ran, failed, was killed, or was left out and why.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_migration_host.h"
#include "fake_report.h"
#include "fake_system_log.h"
#include "migration/migrate_legacy_configuration.h"

namespace {

using outcome::StageResult;
using Host = fakes::FakeMigrationHost;
using Strings = std::vector<std::string>;

const std::string kLegacy = "/Library/Preferences/ODBC.preference";
const std::string kCurrent = "/Library/ODBC/odbc.ini";

class ImportRecords : public ::testing::Test {
 protected:
  StageResult migrate() { return migration::migrate_legacy_configuration("", report, host, log); }
  void TearDown() override { EXPECT_EQ(host.open_descriptors(), 0u) << "a descriptor leaked"; }

  Host host;
  fakes::FakeReport report;
  fakes::FakeSystemLog log;
};

struct EndCase {
  const char* name;
  platform::ImportEnd end;
  std::string record;
};

// However an import ends, the stage goes on and writes no line: only the
// record tells an import that exited 3 or hung from one that worked.
TEST_F(ImportRecords, EachWayAnImportEndsHasItsRecord) {
  const EndCase cases[] = {
      {"exit 0", {platform::ImportEnd::exited, 0}, "import ran: " + kLegacy + " into " + kCurrent},
      {"exit 3",
       {platform::ImportEnd::exited, 3},
       "import failed: " + kLegacy + " into " + kCurrent + " (exit status 3)"},
      {"signal",
       {platform::ImportEnd::signalled, 11},
       "import failed: " + kLegacy + " into " + kCurrent + " (ended by signal 11)"},
      {"deadline",
       {platform::ImportEnd::killed_at_deadline, 60},
       "import killed: " + kLegacy + " into " + kCurrent + " (still running after 60 s)"},
  };
  for (const EndCase& each : cases) {
    SCOPED_TRACE(each.name);
    Host fresh;
    fresh.add_tool();
    fresh.add_folder("/Library/Preferences");
    fresh.add_file(kLegacy);
    fresh.import_ends = {each.end};
    fakes::FakeReport lines;
    fakes::FakeSystemLog records;

    EXPECT_EQ(migration::migrate_legacy_configuration("", lines, fresh, records),
              StageResult::succeeded);

    EXPECT_EQ(lines.written, "");
    EXPECT_EQ(records.records, Strings{each.record});
  }
}

struct SkipCase {
  const char* name;
  std::function<void(Host&)> lay_out;
  std::string why;
};

TEST_F(ImportRecords, ALegacyFileLeftOutIsRecordedWithWhy) {
  const SkipCase cases[] = {
      {"a link", [](Host& h) { h.add_link(kLegacy); }, "it is a symbolic link"},
      {"a FIFO", [](Host& h) { h.add_fifo(kLegacy); }, "it is not a regular file"},
      {"a hard link", [](Host& h) { h.add_file(kLegacy, /*shared=*/true); },
       "it has more than one name"},
      {"writable by all", [](Host& h) { h.add_file(kLegacy, false, 0, 0, 0666); },
       "it may be written by others"},
      {"no trusted tool",
       [](Host& h) {
         h.tree.erase("/Library/Application Support/Quenthal/bin/odbcimport");
         h.add_file(kLegacy);
       },
       "the import tool is missing or may be changed by others"},
  };
  for (const SkipCase& each : cases) {
    SCOPED_TRACE(each.name);
    Host fresh;
    fresh.add_tool();
    fresh.add_folder("/Library/Preferences");
    each.lay_out(fresh);
    fakes::FakeReport lines;
    fakes::FakeSystemLog records;

    EXPECT_EQ(migration::migrate_legacy_configuration("", lines, fresh, records),
              StageResult::succeeded);

    EXPECT_EQ(fresh.imports(), Strings{});
    EXPECT_EQ(records.records, Strings{"import skipped: " + kLegacy + " (" + each.why + ")"});
  }
}

TEST_F(ImportRecords, NoLegacyFileAtAllLeavesNoRecord) {
  host.add_tool();
  host.add_folder("/Library/Preferences");

  EXPECT_EQ(migrate(), StageResult::succeeded);

  EXPECT_EQ(log.records, Strings{});
}

// An account's name and home come from the user database, which accounts
// can influence: they reach the log escaped, never as raw control bytes.
TEST_F(ImportRecords, AnAccountsImportNamesItEscaped) {
  host.add_tool();
  const std::string home = "/Users/a\x1b[2Jb";
  host.accounts = {{501, 20, "a\x1b[2Jb", home}};
  host.add_home(home, true, false, 501);
  host.import_ends = {{platform::ImportEnd::exited, 2}};

  EXPECT_EQ(migrate(), StageResult::succeeded);

  const std::string shown = "/Users/a\\x1b[2Jb";
  EXPECT_EQ(log.records,
            Strings{"import failed: " + shown + "/Library/Preferences/ODBC.preference into " +
                    shown + "/Library/ODBC/odbc.ini as a\\x1b[2Jb (exit status 2)"});
}

// A fork that fails still ends the stage with its line; there is nothing of
// that import to record beyond the outcome.
TEST_F(ImportRecords, AFailedForkWritesItsLineAndNoImportRecord) {
  host.add_tool();
  host.add_folder("/Library/Preferences");
  host.add_file(kLegacy);
  host.fail_fork_at = 1;

  EXPECT_EQ(migrate(), StageResult::failed);

  EXPECT_EQ(report.written, "Failed (Cannot migrate the system odbc.ini ... fork failed)\n");
  EXPECT_EQ(log.records, Strings{});
}

}  // namespace
