// The transaction's last step against a staged configuration in memory: what
// is checked against the record of the calls, what is committed to which
// live file, and the one line of each way it can fail.
#include "registration/commit_registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_odbc.h"
#include "fake_report.h"
#include "fake_staging.h"
#include "fake_system_log.h"
#include "registration/driver_table.h"
#include "registration/recording_installer.h"

namespace {

using outcome::StageResult;
using platform::ConfigKind;
using platform::IniContents;
using registration::AskedChange;
using Call = AskedChange::Call;
using Strings = std::vector<std::string>;

// The names come from the driver table, so the expected lines below follow a change made there.
const std::string kAnsi(registration::kAnsiDriver.name);
const std::string kUnicode(registration::kUnicodeDriver.name);
const std::string kAnsiLib = "/Library/ODBC/a.so";
const std::string kUnicodeLib = "/Library/ODBC/u.so";
constexpr const char* kRegistry = "/Library/ODBC/odbcinst.ini";
constexpr const char* kSources = "/Library/ODBC/odbc.ini";

// The record of a driver installation that the driver manager answered with true. The two pairs
// are what the check looks for in the staged drivers file, under the section named after the
// driver.
AskedChange install(const std::string& driver, const std::string& library) {
  AskedChange asked;
  asked.call = Call::install_driver;
  asked.mode = platform::ODBC_SYSTEM_DSN;
  asked.drivers_file = true;
  asked.section = driver;
  asked.pairs = {{"Driver", library}, {"Setup", library + ".setup"}};
  asked.answered_true = true;
  return asked;
}

// drivers_file keeps its default, so the value belongs to the data sources file and not to the
// drivers file.
AskedChange write_value(const std::string& section, const std::string& key,
                        const std::string& value) {
  AskedChange asked;
  asked.call = Call::write_value;
  asked.mode = platform::ODBC_SYSTEM_DSN;
  asked.section = section;
  asked.has_key = true;
  asked.key = key;
  asked.has_value = true;
  asked.value = value;
  return asked;
}

// Unlike write_value this sets no key: the section field carries the data source's name and the
// value carries its driver.
AskedChange write_data_source(const std::string& name, const std::string& driver) {
  AskedChange asked;
  asked.call = Call::write_data_source;
  asked.mode = platform::ODBC_SYSTEM_DSN;
  asked.section = name;
  asked.has_value = true;
  asked.value = driver;
  return asked;
}

// left is the usage count the driver manager gave back. With 0 the driver's section is expected to
// be gone from the copy; with more it stays and holds that count.
AskedChange remove_driver(const std::string& driver, std::uint32_t left) {
  AskedChange asked;
  asked.call = Call::remove_driver;
  asked.mode = platform::ODBC_SYSTEM_DSN;
  asked.drivers_file = true;
  asked.section = driver;
  asked.count = left;
  return asked;
}

// Another vendor's driver with a long value that the driver manager cut in
// its copy: a commit must never carry the cut over.
const IniContents kVendorRegistry{
    {"Acme", {{"Driver", "/opt/acme.so"}, {"Opts", std::string(1500, 'o')}}}};
// The same entry with Opts at 997 characters instead of 1500. Set against kVendorRegistry it is a
// difference that no asked change accounts for.
const IniContents kVendorRegistryCut{
    {"Acme", {{"Driver", "/opt/acme.so"}, {"Opts", std::string(997, 'o')}}}};

// The drivers file as the driver manager leaves it with both drivers at the given count. The order
// matters, since tests reach in by position: section 0 is Acme, 1 the ANSI driver, 2 the Unicode
// driver, and within a driver the keys are Driver, Setup, UsageCount.
IniContents registered(std::uint32_t count) {
  IniContents contents = kVendorRegistryCut;
  for (const auto& [name, library] :
       {std::pair{kAnsi, kAnsiLib}, std::pair{kUnicode, kUnicodeLib}}) {
    contents.push_back({name,
                        {{"Driver", library},
                         {"Setup", library + ".setup"},
                         {"UsageCount", std::to_string(count)}}});
  }
  return contents;
}

// Starts each test from a first setup that went well: files_given[0] is the drivers file and
// files_given[1] the data sources file, each with its contents as copied and as staged afterwards.
// Tests change these two and fill asked before they call commit().
class CommitRegistration : public ::testing::Test {
 protected:
  CommitRegistration() {
    staging.files_given.push_back(
        {kRegistry, true, kVendorRegistry, registered(1), ConfigKind::drivers});
    staging.files_given.push_back(
        {kSources,
         true,
         {{"Sales", {{"Driver", "Acme"}}}},
         {{"Sales", {{"Driver", "Acme"}}}, {"Local Zephrane", {{"Driver", kAnsiLib}}}},
         ConfigKind::data_sources});
  }
  StageResult commit() { return registration::commit_registration(asked, staging, report); }
  // The four calls of a full setup: both drivers, then the default data source and its Driver
  // value. The staged contents of the fixture answer all of them.
  void asked_a_setup() {
    asked = {install(kAnsi, kAnsiLib), install(kUnicode, kUnicodeLib),
             write_data_source("Local Zephrane", kAnsi),
             write_value("Local Zephrane", "Driver", kAnsiLib)};
  }

  std::vector<AskedChange> asked;
  fakes::FakeStaging staging;
  fakes::FakeReport report;
};

// Opts of Acme differs between the copied and the staged drivers file, 1500 characters against
// 997, yet no commit names Acme: a difference is carried over only for entries that were asked
// for. Two drivers with three keys each give six lines, UsageCount among them although no call
// asked for it by name, and the new data source gives the seventh.
TEST_F(CommitRegistration, ASetupCommitsOurEntriesAloneDriversFileFirst) {
  asked_a_setup();
  EXPECT_EQ(commit(), StageResult::succeeded);
  EXPECT_EQ(report.written, "");
  EXPECT_EQ(
      staging.commits,
      (Strings{
          std::string(kRegistry) + ": set [" + kAnsi + "] Driver = " + kAnsiLib,
          std::string(kRegistry) + ": set [" + kAnsi + "] Setup = " + kAnsiLib + ".setup",
          std::string(kRegistry) + ": set [" + kAnsi + "] UsageCount = 1",
          std::string(kRegistry) + ": set [" + kUnicode + "] Driver = " + kUnicodeLib,
          std::string(kRegistry) + ": set [" + kUnicode + "] Setup = " + kUnicodeLib + ".setup",
          std::string(kRegistry) + ": set [" + kUnicode + "] UsageCount = 1",
          std::string(kSources) + ": set [Local Zephrane] Driver = " + kAnsiLib}));
  // The staging has to be finished on success as well as on failure; the failing tests below check
  // the same flag.
  EXPECT_TRUE(staging.finished);
}

// A second setup: the sections are there, and only what changed is set.
TEST_F(CommitRegistration, AnExistingSectionGetsOnlyItsChangedKeys) {
  // Driver and Setup are equal in both versions, so the count going from 1 to 2 is the one
  // difference left in each section.
  staging.files_given[0].copied = registered(1);
  staging.files_given[0].staged = registered(2);
  asked = {install(kAnsi, kAnsiLib), install(kUnicode, kUnicodeLib)};
  EXPECT_EQ(commit(), StageResult::succeeded);
  EXPECT_EQ(staging.commits,
            (Strings{std::string(kRegistry) + ": set [" + kAnsi + "] UsageCount = 2",
                     std::string(kRegistry) + ": set [" + kUnicode + "] UsageCount = 2"}));
}

// A driver manager that lists its drivers: the entries are checked and
// committed, the list before the sections.
TEST_F(CommitRegistration, ListedDriversAreCheckedAndTheirListComesFirst) {
  staging.lists = true;
  // The list is put in front, which moves Acme and the two drivers one place down in the staged
  // contents.
  staging.files_given[0].staged.insert(
      staging.files_given[0].staged.begin(),
      {"ODBC Drivers", {{kAnsi, "Installed"}, {kUnicode, "Installed"}}});
  asked = {install(kAnsi, kAnsiLib), install(kUnicode, kUnicodeLib)};
  EXPECT_EQ(commit(), StageResult::succeeded);
  // Stops the test here if there are fewer than two commits, as the next checks index the vector.
  ASSERT_GE(staging.commits.size(), 2u);
  EXPECT_EQ(staging.commits[0],
            std::string(kRegistry) + ": set [ODBC Drivers] " + kAnsi + " = Installed");
  EXPECT_EQ(staging.commits[1],
            std::string(kRegistry) + ": set [ODBC Drivers] " + kUnicode + " = Installed");
}

// Each asked value that does not read back from the copy ends the run with
// one line naming the entry and the live file; nothing is committed.
TEST_F(CommitRegistration, AValueThatDoesNotReadBackIsNamedAndNothingIsCommitted) {
  struct Case {
    std::string what;
    void (*damage)(fakes::FakeStaging&);
    bool lists;
    std::string line;
  };
  // Each damage relies on the positions set by registered() and the fixture. staged[2].keys[1] is
  // the Setup of the Unicode driver; pop_back drops the Unicode driver from file 0 and the default
  // data source from file 1. When a whole driver is missing, the line names Driver, the first of
  // its asked pairs. The last case damages nothing and only turns the list on, so the ANSI driver,
  // asked for first, is the one named.
  const Case cases[] = {
      {"a Setup cut short",
       [](fakes::FakeStaging& s) { s.files_given[0].staged[2].keys[1].value = "/Library/OD"; },
       false,
       "Failed (The driver manager did not write [" + kUnicode + "] Setup in " + kRegistry + ")\n"},
      {"a driver missing", [](fakes::FakeStaging& s) { s.files_given[0].staged.pop_back(); }, false,
       "Failed (The driver manager did not write [" + kUnicode + "] Driver in " + kRegistry +
           ")\n"},
      {"the default data source missing",
       [](fakes::FakeStaging& s) { s.files_given[1].staged.pop_back(); }, false,
       "Failed (The driver manager did not write [Local Zephrane] Driver in " +
           std::string(kSources) + ")\n"},
      {"a listed driver not listed", [](fakes::FakeStaging&) {}, true,
       "Failed (The driver manager did not write [ODBC Drivers] " + kAnsi + " in " + kRegistry +
           ")\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A staging and a report of its own for each case, so that one case's damage, commits and
    // output cannot reach the next.
    fakes::FakeStaging fresh;
    fresh.files_given = staging.files_given;
    fresh.lists = c.lists;
    c.damage(fresh);
    fakes::FakeReport said;
    asked_a_setup();
    EXPECT_EQ(registration::commit_registration(asked, fresh, said), StageResult::failed);
    EXPECT_EQ(said.written, c.line);
    EXPECT_EQ(fresh.commits, Strings{});
    EXPECT_TRUE(fresh.finished);
  }
}

TEST_F(CommitRegistration, AFileOfItsOwnOrAChangeToAFileTheRunKeepsFailsBeforeAnyCommit) {
  // The asked changes are all met in both halves of this test. Only the stray file, or the third
  // changed file, can make the run fail.
  asked_a_setup();
  fakes::FakeStaging strayed;
  strayed.files_given = staging.files_given;
  strayed.stray = "odbcinst.ini\x02";
  fakes::FakeReport said;
  EXPECT_EQ(registration::commit_registration(asked, strayed, said), StageResult::failed);
  EXPECT_EQ(said.written,
            "Failed (The driver manager wrote a file of its own: odbcinst.ini\x02)\n");
  EXPECT_EQ(strayed.commits, Strings{});

  // Added after two files that have valid changes waiting. That no commit happens shows that all
  // files are checked before the first one is written.
  staging.files_given.push_back(
      {"/Library/ODBC/elsewhere.ini", false, {}, {{"X", {{"k", "v"}}}}, ConfigKind::data_sources});
  // A kind that is neither drivers nor data_sources, so the change in this file belongs to no file
  // the run commits.
  staging.files_given.back().kind = ConfigKind(7);  // reached by no call
  EXPECT_EQ(commit(), StageResult::failed);
  EXPECT_EQ(report.written,
            "Failed (The driver manager changed /Library/ODBC/elsewhere.ini, which this run does "
            "not change)\n");
  EXPECT_EQ(staging.commits, Strings{});
}

// A commit the file system refuses names the live file and why; the files
// after it are not touched, the ones before it keep their commit.
TEST_F(CommitRegistration, ARefusedCommitNamesTheLiveFileAndStopsThere) {
  asked_a_setup();
  // The number is the position in files_given, so the drivers file is refused. The data source
  // change was ready too, and the empty list of commits shows that it was not tried afterwards.
  staging.fail_commit_of = 0;
  EXPECT_EQ(commit(), StageResult::failed);
  EXPECT_EQ(report.written,
            "Failed (Cannot write /Library/ODBC/odbcinst.ini: No space left on device)\n");
  EXPECT_EQ(staging.commits, Strings{});
}

// The removal: a driver gone is a section removed; one still counted keeps
// its section with the lower count.
TEST_F(CommitRegistration, ARemovalTakesAwayWhatTheDriverManagerRemovedAndLowersCounts) {
  staging.files_given[0].copied = registered(1);
  staging.files_given[0].staged = kVendorRegistryCut;
  // Must come before the pop_back below: the copied version keeps Local Zephrane and the staged
  // one loses it, and that difference is the removal to be committed.
  staging.files_given[1].copied = staging.files_given[1].staged;
  AskedChange gone;
  gone.call = Call::remove_data_source;
  gone.mode = platform::ODBC_SYSTEM_DSN;
  gone.section = "Local Zephrane";
  staging.files_given[1].staged.pop_back();
  // Both drivers are at count 0, which agrees with a staged file that holds only the other
  // vendor's section.
  asked = {remove_driver(kAnsi, 0), remove_driver(kUnicode, 0), gone};
  EXPECT_EQ(commit(), StageResult::succeeded);
  EXPECT_EQ(staging.commits, (Strings{std::string(kRegistry) + ": remove [" + kAnsi + "]",
                                      std::string(kRegistry) + ": remove [" + kUnicode + "]",
                                      std::string(kSources) + ": remove [Local Zephrane]"}));

  // The second half lowers the counts from 2 to 1 with both sections kept. The data sources file
  // comes along from the first half, but no asked change names it and no commit for it is
  // expected.
  fakes::FakeStaging counted;
  counted.files_given = staging.files_given;
  counted.files_given[0].copied = registered(2);
  counted.files_given[0].staged = registered(1);
  const std::vector<AskedChange> lowered{remove_driver(kAnsi, 1), remove_driver(kUnicode, 1)};
  EXPECT_EQ(registration::commit_registration(lowered, counted, report), StageResult::succeeded);
  EXPECT_EQ(counted.commits,
            (Strings{std::string(kRegistry) + ": set [" + kAnsi + "] UsageCount = 1",
                     std::string(kRegistry) + ": set [" + kUnicode + "] UsageCount = 1"}));
}

// The log names each live file committed and each driver's count after the
// run; a removal names what went.
TEST_F(CommitRegistration, TheRecordsNameTheFilesCommittedAndTheCountsLeft) {
  asked_a_setup();
  fakes::FakeSystemLog log;
  EXPECT_EQ(registration::commit_registration(asked, staging, report, log), StageResult::succeeded);
  // The six changes are three keys for each of two drivers, and a single change is written in the
  // singular. The records of commits come first, in the order of the files, then one count for
  // each driver.
  EXPECT_EQ(log.records, (Strings{"committed: " + std::string(kRegistry) + " (6 changes)",
                                  "committed: " + std::string(kSources) + " (1 change)",
                                  "usage count: " + std::string(kAnsi) + " 1 in " + kRegistry,
                                  "usage count: " + std::string(kUnicode) + " 1 in " + kRegistry}));

  fakes::FakeStaging removed;
  removed.files_given = staging.files_given;
  removed.files_given[0].copied = registered(3);
  removed.files_given[0].staged = registered(3);
  // Removes the Unicode driver, which makes the ANSI driver the last section. The next line then
  // reaches its last key, UsageCount, and lowers it from 3 to 2. Swapping the two lines would
  // change the wrong driver. One value set and one section removed make the two changes in the
  // record.
  removed.files_given[0].staged.pop_back();
  removed.files_given[0].staged.back().keys.back().value = "2";
  // With both versions equal the data sources file has nothing to commit, and so it gets no
  // record.
  removed.files_given[1].copied = removed.files_given[1].staged;
  fakes::FakeSystemLog after_removal;
  const std::vector<AskedChange> partly{remove_driver(kAnsi, 2), remove_driver(kUnicode, 0)};
  EXPECT_EQ(registration::commit_registration(partly, removed, report, after_removal),
            StageResult::succeeded);
  EXPECT_EQ(after_removal.records,
            (Strings{"committed: " + std::string(kRegistry) + " (2 changes)",
                     "usage count: " + std::string(kAnsi) + " 2 in " + kRegistry,
                     "removed: " + std::string(kUnicode) + " from " + kRegistry}));
}

// Nothing committed, nothing recorded: a failed check leaves no record that
// would read as if a file had been written.
TEST_F(CommitRegistration, AFailedCheckRecordsNoCommit) {
  asked_a_setup();
  staging.files_given[0].staged = kVendorRegistryCut;  // our drivers never reached the copy
  fakes::FakeSystemLog log;
  EXPECT_EQ(registration::commit_registration(asked, staging, report, log), StageResult::failed);
  EXPECT_EQ(log.records, Strings{});
  // The failure still has to be told on the report, even though the log stays empty.
  EXPECT_NE(report.written, "");
}

TEST_F(CommitRegistration, AFailedStagingWritesItsLineAndFinishes) {
  // The fake fails as if the lock could not be taken. The staging must be finished here too, since
  // a failed stage is not followed by a commit that would do it.
  staging.stage_fails = true;
  EXPECT_EQ(registration::stage_registration(staging, report), StageResult::failed);
  EXPECT_EQ(report.written,
            "Failed (Cannot lock /Library/ODBC/.zephrane-odbc.lock: Permission denied)\n");
  EXPECT_TRUE(staging.finished);
}

// The record the check works from is what the stages asked, in order, with
// the mode in force and the count the driver manager gave back.
TEST(RecordingInstaller, RecordsEachChangingCallWithItsModeAndAnswer) {
  fakes::FakeOdbc odbc;
  registration::RecordingInstaller recorded(odbc);
  (void)recorded.SQLSetConfigMode(platform::ODBC_USER_DSN);
  // A list of strings each ended by a zero byte: the driver's name first, then key=value entries.
  // The written zero at the end and the literal's own one together make the empty string that
  // closes the list.
  const char attributes[] = "Drv\0Driver=/x.so\0Setup=/y.so\0";
  char out[64];
  std::uint32_t count = 0;
  (void)recorded.SQLInstallDriverEx(attributes, nullptr, out, sizeof out, nullptr,
                                    platform::ODBC_INSTALL_COMPLETE, &count);
  (void)recorded.SQLSetConfigMode(platform::ODBC_SYSTEM_DSN);
  (void)recorded.SQLWritePrivateProfileString("Sales", "Driver", "/x.so", "odbc.ini");
  (void)recorded.SQLWritePrivateProfileString("Drv", "UsageCount", nullptr, "odbcinst.ini");
  (void)recorded.SQLRemoveDSNFromIni("Local Zephrane");
  // A call that only reads, made to show that it leaves no record.
  char names[64];
  (void)recorded.SQLGetPrivateProfileString("ODBC Data Sources", nullptr, "", names, sizeof names,
                                            "odbc.ini");

  const auto& asked = recorded.asked();
  // Seven calls were made. The two that set the mode and the one that reads are not recorded as
  // changes, which leaves four.
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0].call, Call::install_driver);
  // The mode was switched to the system's after this call. The record keeps the one in force when
  // the call was made.
  EXPECT_EQ(asked[0].mode, platform::ODBC_USER_DSN);
  EXPECT_EQ(asked[0].section, "Drv");
  // The driver's name goes to the section field, so the pairs hold just the key=value entries,
  // split at the equals sign and in their order.
  EXPECT_EQ(asked[0].pairs, (std::vector<std::pair<std::string, std::string>>{{"Driver", "/x.so"},
                                                                              {"Setup", "/y.so"}}));
  EXPECT_EQ(asked[1].mode, platform::ODBC_SYSTEM_DSN);
  // The file name passed decides this flag: odbc.ini gives false here and odbcinst.ini gives true
  // in the next record.
  EXPECT_FALSE(asked[1].drivers_file);
  EXPECT_EQ(asked[1].value, "/x.so");
  EXPECT_TRUE(asked[2].drivers_file);
  // The null value asks for the key to be deleted, so it must stay distinct from writing an empty
  // string.
  EXPECT_FALSE(asked[2].has_value);
  EXPECT_EQ(asked[3].call, Call::remove_data_source);
}

}  // namespace
