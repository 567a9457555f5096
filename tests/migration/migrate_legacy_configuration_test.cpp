/*
 * Runs the configuration migration against a fake host and report, then compares the calls the
 * host recorded as text, the file tree that is left and the text reported. A test lays out a tree,
 * sometimes with user accounts, runs the stage once for each layout and reads the recorded calls
 * as its main evidence. Some tests pin the exact order of calls, while the table tests start each
 * case from a fresh host and look at which imports ran. The system's files come first in a run,
 * then each account's, and within both the data sources come before the drivers. The layout has to
 * be finished before the stage is called.
 */
#include "migration/migrate_legacy_configuration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fake_migration_host.h"
#include "fake_report.h"

namespace {

using outcome::StageResult;
using Strings = std::vector<std::string>;
using Host = fakes::FakeMigrationHost;

// The path has a blank in it, so a recorded import cannot be split at blanks; the helpers below
// look for the " -input " and " -output " markers instead. It carries no prefix, because the tool
// is taken from the running system even when another volume is migrated.
const std::string kTool = "/Library/Application Support/Quenthal/bin/odbcimport";
// Compared with the whole of what the report received, so the dots and the closing newline count
// too.
const std::string kOdbcIniLine = "Failed (Cannot migrate the system odbc.ini ... fork failed)\n";
const std::string kOdbcInstIniLine =
    "Failed (Cannot migrate the system odbcinst.ini ... fork failed)\n";

// The calls from the first one that starts with `head` to the end.
Strings from(const Strings& calls, const std::string& head) {
  // Matches on the start of a call, so "getpwent" finds "getpwent ann" as well as "getpwent
  // (end)". With no match `at` is the end and the result is empty, which then differs from a
  // non-empty expected list.
  const auto at = std::find_if(calls.begin(), calls.end(),
                               [&](const std::string& c) { return c.starts_with(head); });
  // An iterator does not convert to a string, so these braces choose the vector's range
  // constructor and copy the calls from `at` on.
  return {at, calls.end()};
}

// Looks for the text anywhere in a call, so a path also matches everything below it: "fchown /a/b"
// is found in "fchown /a/b/c 0:80". Callers add a closing "/" or a mode where they need a narrower
// match.
bool any_call_mentions(const Strings& calls, const std::string& text) {
  return std::any_of(calls.begin(), calls.end(),
                     [&](const std::string& c) { return c.find(text) != std::string::npos; });
}

// Each import as "INPUT -> OUTPUT", with " (system)", " (system, as UID)" or
// " (as UID)".
Strings imported(const Host& host) {
  // For example, "import as 501:20 ann: TOOL -input A -output B -system" becomes "A -> B (system,
  // as 501)". Keeping only the paths and the rights lets a whole run be compared with a short
  // list, in the order in which the imports ran.
  Strings found;
  for (const std::string& call : host.imports()) {
    // " -input " is 8 characters long, so this is where the input path starts; it ends where "
    // -output " begins.
    const std::size_t input = call.find(" -input ") + 8;
    const std::size_t output = call.find(" -output ");
    const bool system = call.ends_with(" -system");
    // " -output " takes 9 characters and a closing " -system" 8. Both have to come off, or the
    // flag would be read as part of the output path.
    const std::string out = call.substr(output + 9, call.size() - output - 9 - (system ? 8 : 0));
    const bool as_the_run = call.starts_with("import as the run:");
    // "import as " is 10 characters long, and the user id runs from there to the next colon, so
    // "501:20 ann:" gives "501". An import with the run's own rights has no id and leaves this
    // empty.
    const std::string uid = as_the_run ? "" : call.substr(10, call.find(':', 10) - 10);
    // An import with the run's own rights but without "-system" would come out as " (as )", which
    // matches no expected text, so that combination makes a test fail.
    const std::string who = !system      ? " (as " + uid + ")"
                            : as_the_run ? " (system)"
                                         : " (system, as " + uid + ")";
    found.push_back(call.substr(input, output - input) + " -> " + out + who);
  }
  return found;
}

// A system as the package finds it: root's folders, the import tool, and
// both legacy files below `base`.
void lay_out_system(Host& host, const std::string& base = "") {
  // The tool goes to its fixed place whatever `base` is; only the two legacy files and their
  // folder move with it.
  host.add_tool();
  host.add_folder(base + "/Library/Preferences");
  host.add_file(base + "/Library/Preferences/ODBC.preference");
  host.add_file(base + "/Library/Preferences/ODBC Installer.preference");
}

// The tests that use the fixture's own host and report go through migrate(). The table tests build
// a host and a report for each case and call the stage directly, so that no tree or call list
// carries over from one case to the next.
class MigrateLegacyConfiguration : public ::testing::Test {
 protected:
  // The default empty prefix stands for the running system: the stage then resolves "/", as the
  // recorded "realpath /" shows.
  StageResult migrate(std::string_view prefix = "") {
    return migration::migrate_legacy_configuration(prefix, report, host);
  }
  // Closing a descriptor is not among the recorded calls, so a leak would not show in the call
  // lists, only in this count. It sees the fixture's host alone; a test that builds its own host
  // has to check that one itself.
  void TearDown() override { EXPECT_EQ(host.open_descriptors(), 0u) << "a descriptor leaked"; }

  Host host;
  fakes::FakeReport report;
};

// Pins the complete order of calls for a root run on another volume. Each folder is opened below
// the one before it and looked at through its descriptor, so the check and the use concern the
// same folder even if a name is changed in between.
TEST_F(MigrateLegacyConfiguration,
       SystemStepsWalkBelowTheResolvedPrefixAndImportWithTheRunsRights) {
  lay_out_system(host, "/Volumes/Disk");

  EXPECT_EQ(migrate("/Volumes/Disk"), StageResult::succeeded);

  const std::string odbc = "/Volumes/Disk/Library/ODBC";
  const std::string prefs = "/Volumes/Disk/Library/Preferences";
  // Both steps make this walk, starting again at "/"; the second one does not rely on what the
  // first one found.
  const Strings walk_to_library{
      "open /",
      "fstat /",
      "openat /Volumes",
      "fstat /Volumes",
      "openat /Volumes/Disk",
      "fstat /Volumes/Disk",
      "openat /Volumes/Disk/Library",
      "fstat /Volumes/Disk/Library",
  };
  Strings expected{"realpath /Volumes/Disk"};
  expected.insert(expected.end(), walk_to_library.begin(), walk_to_library.end());
  // The data-source step is the one that makes Library/ODBC. The file is made, given its owner and
  // mode, and looked at again before the legacy file is even opened, so the import finds its
  // output ready.
  const Strings data_sources{
      // Whose tree it is: root's volume.
      "fstat /Volumes/Disk",
      "mkdirat " + odbc + " 0775",
      "openat " + odbc,
      "fstat " + odbc,
      "openat create " + odbc + "/odbc.ini 0664",
      "fstat " + odbc + "/odbc.ini",
      // The owner first, so group write reaches the administrators only,
      // and the mode only once the owner is root.
      "fchown " + odbc + "/odbc.ini 0:80",
      "fstat " + odbc + "/odbc.ini",
      "fchmod " + odbc + "/odbc.ini 0664",
      "fstat " + odbc + "/odbc.ini",
      "openat " + prefs,
      "fstat " + prefs,
      "openat file " + prefs + "/ODBC.preference",
      "fstat " + prefs + "/ODBC.preference",
      "import as the run: " + kTool + " -input " + prefs + "/ODBC.preference -output " + odbc +
          "/odbc.ini -system",
  };
  expected.insert(expected.end(), data_sources.begin(), data_sources.end());
  // The walk goes in a second time, between the two steps. The leading realpath is not repeated,
  // since the prefix is resolved once for both.
  expected.insert(expected.end(), walk_to_library.begin(), walk_to_library.end());
  // There is no mkdirat here, because the folder exists by the time the drivers are handled. No
  // accounts are laid out, so the user database ends at the first read and is closed.
  const Strings drivers{
      "fstat /Volumes/Disk",
      "openat " + odbc,
      "fstat " + odbc,
      "openat create " + odbc + "/odbcinst.ini 0664",
      "fstat " + odbc + "/odbcinst.ini",
      "fchown " + odbc + "/odbcinst.ini 0:80",
      "fstat " + odbc + "/odbcinst.ini",
      "fchmod " + odbc + "/odbcinst.ini 0664",
      "fstat " + odbc + "/odbcinst.ini",
      "openat " + prefs,
      "fstat " + prefs,
      "openat file " + prefs + "/ODBC Installer.preference",
      "fstat " + prefs + "/ODBC Installer.preference",
      "import as the run: " + kTool + " -input " + prefs + "/ODBC Installer.preference -output " +
          odbc + "/odbcinst.ini -system",
      "getpwent (end)",
      "endpwent",
  };
  expected.insert(expected.end(), drivers.begin(), drivers.end());
  // Starts at realpath to leave out the calls that check the tool; the next test pins those.
  EXPECT_EQ(from(host.calls, "realpath"), expected);
  EXPECT_EQ(report.written, "");
}

// The tool is looked at before anything else, level by level from "/".
TEST_F(MigrateLegacyConfiguration, ImportToolIsCheckedOnceFromTheRootDown) {
  lay_out_system(host);
  EXPECT_EQ(migrate(), StageResult::succeeded);
  // Every level is opened and then looked at before the next one is opened, down to the tool
  // itself. The prefix is resolved only after that.
  const Strings expected{
      "open /",
      "fstat /",
      "openat /Library",
      "fstat /Library",
      "openat /Library/Application Support",
      "fstat /Library/Application Support",
      "openat /Library/Application Support/Quenthal",
      "fstat /Library/Application Support/Quenthal",
      "openat /Library/Application Support/Quenthal/bin",
      "fstat /Library/Application Support/Quenthal/bin",
      "openat file " + kTool,
      "fstat " + kTool,
      "realpath /",
  };
  const auto realpath = std::find(host.calls.begin(), host.calls.end(), "realpath /");
  // Has to end the test here, because the next check steps one past this iterator, which is not
  // allowed at the end of the list.
  ASSERT_NE(realpath, host.calls.end());
  EXPECT_EQ(Strings(host.calls.begin(), realpath + 1), expected);
  // Counts over the whole run, in which both system imports take place, so the one look at the
  // tool has to serve them both.
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "fstat " + kTool), 1);
}

// The current files do not depend on the legacy ones: they are still made and given the system's
// mode and group when there is nothing to import. Each file is checked for only one of the two, as
// the full sequence is pinned by the first test.
TEST_F(MigrateLegacyConfiguration, SystemStepsWithoutLegacyFilesImportNothing) {
  host.add_tool();
  host.add_folder("/Library");

  EXPECT_EQ(migrate(), StageResult::succeeded);

  EXPECT_EQ(imported(host), Strings{});
  // at() throws for a path that is not in the tree, so this line also fails if the file was never
  // made.
  EXPECT_EQ(host.tree.at("/Library/ODBC/odbc.ini").mode, 0664u);
  EXPECT_EQ(host.tree.at("/Library/ODBC/odbcinst.ini").gid, 80u);
  EXPECT_EQ(host.calls.back(), "endpwent");
}

// A run without root cannot give the system's files to root: the files it
// makes stay the running account's, and are never opened to its group.
TEST_F(MigrateLegacyConfiguration, ARunWithoutRootKeepsTheFilesItCannotGiveAwayClosed) {
  host.run_user = 501;
  host.add_tool();
  // The folder is root's but open to everyone, so account 501 can make odbc.ini in it although it
  // cannot give that file to root.
  host.add_folder("/Library/ODBC", 0, 0, 0777);
  // This file belongs to the run's account already and is too open. It has to come down from 0666
  // to 0644, while the missing odbc.ini has to be made with 0644 from the start.
  host.add_file("/Library/ODBC/odbcinst.ini", false, 501, 20, 0666);

  EXPECT_EQ(migrate(), StageResult::succeeded);

  EXPECT_EQ(host.tree.at("/Library/ODBC/odbc.ini").uid, 501u);
  EXPECT_EQ(host.tree.at("/Library/ODBC/odbc.ini").mode, 0644u);
  EXPECT_EQ(host.tree.at("/Library/ODBC/odbcinst.ini").mode, 0644u);
  // A root run uses 0664 both when it makes a file and in the fchmod that follows. The leading
  // blank makes this match the mode in either call, so even a short moment with group write would
  // be noticed.
  EXPECT_FALSE(any_call_mentions(host.calls, " 0664"));
}

// A prefix that cannot be resolved ends the system's part without an error and with nothing opened
// or made, and the run goes on to the accounts.
TEST_F(MigrateLegacyConfiguration, PrefixThatNamesNothingIsLeftAlone) {
  host.add_tool();
  EXPECT_EQ(migrate("/Volumes/Gone"), StageResult::succeeded);
  EXPECT_EQ(from(host.calls, "realpath"),
            (Strings{"realpath /Volumes/Gone", "getpwent (end)", "endpwent"}));
}

// Who could have written what the system's imports rely on decides whether
// they run. Each case changes one thing in a system laid out by root.
TEST_F(MigrateLegacyConfiguration, SystemImportsRunOnlyOnPathsNoOtherAccountCouldHaveChanged) {
  // The order matters, since the lists are compared element by element: data sources first, then
  // drivers. " (system)" without an id means that the import ran with the run's own rights.
  const Strings all{"/Library/Preferences/ODBC.preference -> /Library/ODBC/odbc.ini (system)",
                    "/Library/Preferences/ODBC Installer.preference -> "
                    "/Library/ODBC/odbcinst.ini (system)"};
  // What is wrong with one pair's own file stops that pair alone. What is wrong with a folder both
  // pairs use, or with the tool, stops both, which is why the cases below expect either this list
  // or an empty one.
  const Strings drivers_only{all[1]};
  const Strings none{};
  // A tree the run's own account owns is that account's: its imports run as it.
  const Strings all_as_501{
      "/Library/Preferences/ODBC.preference -> /Library/ODBC/odbc.ini (system, as 501)",
      "/Library/Preferences/ODBC Installer.preference -> /Library/ODBC/odbcinst.ini (system, as "
      "501)"};
  struct Case {
    std::string what;
    std::function<void(Host&)> change;
    Strings expected;
    // Comes last and has a default, so the cases that leave it out run as root.
    uid_t run_user = 0;
  };
  const Case cases[] = {
      {"all root's", [](Host&) {}, all},
      {"the folder group 80 may write, as the layout gives it",
       [](Host& h) { h.add_folder("/Library/ODBC", 0, 80, 0775); }, all},
      {"/Library writable by others", [](Host& h) { h.tree["/Library"].mode = 0777; }, none},
      // As /tmp: others may add entries but not rename or remove root's.
      {"/Library sticky and writable by others, its folders root's",
       [](Host& h) { h.tree["/Library"].mode = 01777; }, all},
      {"/Library sticky and writable by others, Preferences an account's",
       [](Host& h) {
         // The sticky bit does not hold back an entry's own owner: account 501 could rename its
         // Preferences and put another folder in its place. That is the difference from the case
         // before, where the same mode on /Library is accepted.
         h.tree["/Library"].mode = 01777;
         h.tree["/Library/Preferences"].uid = 501;
       },
       none},
      {"/Library sticky and writable by others but an account's",
       [](Host& h) {
         // The owner of a sticky folder may rename or remove any entry in it, so the bit gives no
         // protection against account 501 here.
         h.tree["/Library"].mode = 01777;
         h.tree["/Library"].uid = 501;
       },
       none},
      {"/ sticky and writable by others, then /Library sticky too",
       [](Host& h) {
         // A sticky /Library below an ordinary "/" is accepted further up. With "/" sticky as well
         // neither import may run, although both folders are still root's.
         h.tree["/"].mode = 01777;
         h.tree["/Library"].mode = 01777;
       },
       none},
      {"/ owned by an account", [](Host& h) { h.tree["/"].uid = 501; }, none},
      {"Preferences writable by its group",
       [](Host& h) { h.add_folder("/Library/Preferences", 0, 20, 0775); }, none},
      {"Library/ODBC writable by staff",
       [](Host& h) { h.add_folder("/Library/ODBC", 0, 20, 0775); }, none},
      {"Library/ODBC writable by others",
       [](Host& h) { h.add_folder("/Library/ODBC", 0, 0, 0777); }, none},
      {"Library/ODBC owned by an account",
       [](Host& h) { h.add_folder("/Library/ODBC", 501, 20, 0755); }, none},
      {"a legacy file owned by an account",
       [](Host& h) { h.tree["/Library/Preferences/ODBC.preference"].uid = 501; }, drivers_only},
      {"a legacy file others may write",
       [](Host& h) { h.tree["/Library/Preferences/ODBC.preference"].mode = 0666; }, drivers_only},
      {"a legacy file with a second name",
       [](Host& h) { h.tree["/Library/Preferences/ODBC.preference"].shared = true; }, drivers_only},
      {"a FIFO as a legacy file",
       [](Host& h) { h.add_fifo("/Library/Preferences/ODBC.preference"); }, drivers_only},
      {"a link as a legacy file",
       [](Host& h) { h.add_link("/Library/Preferences/ODBC.preference"); }, drivers_only},
      {"a link as the current file", [](Host& h) { h.add_link("/Library/ODBC/odbc.ini"); },
       drivers_only},
      {"a current file with a second name",
       [](Host& h) { h.add_file("/Library/ODBC/odbc.ini", /*shared=*/true); }, drivers_only},
      {"a FIFO as the current file", [](Host& h) { h.add_fifo("/Library/ODBC/odbc.ini"); },
       drivers_only},
      {"the tool's folder writable by others",
       [](Host& h) { h.tree["/Library/Application Support"].mode = 0777; }, none},
      {"the tool owned by an account",
       [](Host& h) { h.tree["/Library/Application Support/Quenthal/bin/odbcimport"].uid = 501; },
       none},
      {"the tool writable by its group",
       [](Host& h) { h.tree["/Library/Application Support/Quenthal/bin/odbcimport"].mode = 0775; },
       none},
      {"the tool a link",
       [](Host& h) { h.add_link("/Library/Application Support/Quenthal/bin/odbcimport"); }, none},
      {"no tool",
       [](Host& h) { h.tree.erase("/Library/Application Support/Quenthal/bin/odbcimport"); }, none},
      // A run without root trusts its own account beside root.
      {"a run as the owner of the tree",
       [](Host& h) {
         // Gives "/", /Library and everything the imports read or write to account 501, but leaves
         // the tool and its own folders with root. The run's account is accepted beside root along
         // the path, and the imports run under its id.
         for (auto& [path, node] : h.tree) {
           if (!path.starts_with("/Library/Application")) node.uid = 501;
         }
       },
       all_as_501, 501},
      {"a run as another account than the tree's owner",
       [](Host& h) { h.tree["/Library"].uid = 502; }, none, 501},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host fresh;
    fresh.run_user = c.run_user;
    lay_out_system(fresh);
    // Comes after the layout, because many cases alter or remove an entry that must already be
    // there.
    c.change(fresh);
    fakes::FakeReport lines;

    // Refusing an import is not a failure of the stage: every case expects success and an empty
    // report, and the difference shows only in which imports ran.
    EXPECT_EQ(migration::migrate_legacy_configuration("", lines, fresh), StageResult::succeeded);

    EXPECT_EQ(imported(fresh), c.expected);
    EXPECT_EQ(lines.written, "");
    EXPECT_EQ(fresh.open_descriptors(), 0u);
  }
}

// Whatever sits at the current file's name, only a plain file gets the
// system's mode and owner, and nothing is made through a link.
TEST_F(MigrateLegacyConfiguration, OnlyPlainCurrentFilesGetTheSystemsModeAndOwner) {
  struct Case {
    std::string what;
    std::function<void(Host&)> plant;
    // One value for both the fchmod and the fchown, since a file gets the system's mode and owner
    // together or neither of them.
    bool changed;
  };
  const Case cases[] = {
      {"nothing there", [](Host&) {}, true},
      {"a plain file of an account's",
       [](Host& h) { h.add_file("/Library/ODBC/odbc.ini", false, 501, 20, 0600); }, true},
      {"a link", [](Host& h) { h.add_link("/Library/ODBC/odbc.ini"); }, false},
      {"a hard link", [](Host& h) { h.add_file("/Library/ODBC/odbc.ini", true); }, false},
      {"a FIFO", [](Host& h) { h.add_fifo("/Library/ODBC/odbc.ini"); }, false},
      {"a link as Library/ODBC", [](Host& h) { h.add_link("/Library/ODBC"); }, false},
      {"a link as Library", [](Host& h) { h.add_link("/Library"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host fresh;
    // Neither the import tool nor a legacy file is laid out, so these cases also show that
    // settling the current file does not wait for an import to be possible.
    fresh.add_folder("/Library");
    // Comes after the folder is added, so that the last case can put a link where /Library was.
    c.plant(fresh);
    fakes::FakeReport lines;

    EXPECT_EQ(migration::migrate_legacy_configuration("", lines, fresh), StageResult::succeeded);

    const std::string file = "/Library/ODBC/odbc.ini";
    EXPECT_EQ(any_call_mentions(fresh.calls, "fchmod " + file + " 0664"), c.changed);
    EXPECT_EQ(any_call_mentions(fresh.calls, "fchown " + file + " 0:80"), c.changed);
    // A path that goes on below odbc.ini would mean that whatever sits at that name had been used
    // as a folder.
    EXPECT_FALSE(any_call_mentions(fresh.calls, "/Library/ODBC/odbc.ini/"));
    EXPECT_EQ(fresh.open_descriptors(), 0u);
  }
}

// Pins the order of calls for one account. The two files are treated differently: odbc.ini is made
// and handed over before its import, while a missing odbcinst.ini is left for the import to make
// and is looked at again afterwards.
TEST_F(MigrateLegacyConfiguration,
       AccountStepsWalkTheHomeByDescriptorsAndImportWithTheAccountsIds) {
  host.add_tool();
  host.accounts = {{501, 20, "ann", "/Users/ann"}};
  // The two flags lay out the data-source and the driver legacy file, in that order; the last
  // argument is the owner's id.
  host.add_home("/Users/ann", true, true, 501);

  // Nothing is laid out at this prefix, so the system's steps make nothing. The expected paths
  // start with /Users/ann and not with the prefix: homes are used as the user database gives them.
  EXPECT_EQ(migrate("/Volumes/Disk"), StageResult::succeeded);

  const Strings expected{
      "getpwent ann",
      "open /Users/ann",
      "fstat /Users/ann",
      // odbc.ini: made and handed over before the import.
      "openat /Users/ann/Library",
      "mkdirat /Users/ann/Library/ODBC 0755",
      "openat /Users/ann/Library/ODBC",
      "fchown /Users/ann/Library/ODBC 501:20",
      "openat create /Users/ann/Library/ODBC/odbc.ini 0644",
      "fstat /Users/ann/Library/ODBC/odbc.ini",
      "fchown /Users/ann/Library/ODBC/odbc.ini 501:20",
      "fchmod /Users/ann/Library/ODBC/odbc.ini 0644",
      "openat /Users/ann/Library/Preferences",
      "openat file /Users/ann/Library/Preferences/ODBC.preference",
      "fstat /Users/ann/Library/Preferences/ODBC.preference",
      "import as 501:20 ann: " + kTool +
          " -input /Users/ann/Library/Preferences/ODBC.preference"
          " -output /Users/ann/Library/ODBC/odbc.ini",
      // odbcinst.ini: checked before the import, settled after it.
      "openat /Users/ann/Library",
      "openat /Users/ann/Library/ODBC",
      "fstatat /Users/ann/Library/ODBC/odbcinst.ini",
      "openat file /Users/ann/Library/ODBC/odbcinst.ini",
      "openat /Users/ann/Library/Preferences",
      "openat file /Users/ann/Library/Preferences/ODBC Installer.preference",
      "fstat /Users/ann/Library/Preferences/ODBC Installer.preference",
      "import as 501:20 ann: " + kTool +
          " -input /Users/ann/Library/Preferences/ODBC Installer.preference"
          " -output /Users/ann/Library/ODBC/odbcinst.ini",
      "openat file /Users/ann/Library/ODBC/odbcinst.ini",
      "getpwent (end)",
      "endpwent",
  };
  // The fake's import writes nothing, so odbcinst.ini is still missing at the end.
  EXPECT_EQ(from(host.calls, "getpwent"), expected);
}

// Without legacy files an account still gets a fresh odbc.ini, and an odbcinst.ini that is already
// there still loses group and other write.
TEST_F(MigrateLegacyConfiguration, AccountWithoutLegacyFilesGetsItsFilesSettledAndNoImport) {
  host.add_tool();
  host.accounts = {{501, 20, "ann", "/Users/ann"}};
  host.add_home("/Users/ann", false, false, 501);
  host.add_folder("/Users/ann/Library/ODBC", 501, 20);
  // Belongs to ann already, so the calls below hold an fchmod from 0666 to 0644 and no fchown.
  host.add_file("/Users/ann/Library/ODBC/odbcinst.ini", false, 501, 20, 0666);

  EXPECT_EQ(migrate(), StageResult::succeeded);

  EXPECT_EQ(host.imports(), Strings{});
  const Strings tail{
      "openat file /Users/ann/Library/Preferences/ODBC Installer.preference",
      // No file there, rather than a link to be named in the record.
      "fstatat /Users/ann/Library/Preferences/ODBC Installer.preference",
      "openat file /Users/ann/Library/ODBC/odbcinst.ini",
      "fstat /Users/ann/Library/ODBC/odbcinst.ini",
      "fchmod /Users/ann/Library/ODBC/odbcinst.ini 0644",
      "getpwent (end)",
      "endpwent",
  };
  EXPECT_EQ(from(host.calls, "openat file /Users/ann/Library/Preferences/ODBC Installer"), tail);
  EXPECT_TRUE(any_call_mentions(host.calls, "fchmod /Users/ann/Library/ODBC/odbc.ini 0644"));
}

// The modes every fchmod in a tree under `base` asked for that let group or
// others write.
Strings group_or_other_write_granted(const Host& host, const std::string& base) {
  Strings granted;
  for (const std::string& call : host.calls) {
    // Folders that were made count as well as modes that were changed. The "/" after `base` keeps
    // "/Users/annex" from being taken for a path in "/Users/ann".
    if (!call.starts_with("fchmod " + base + "/") && !call.starts_with("mkdirat " + base + "/")) {
      continue;
    }
    // The mode is whatever follows the last blank, as the path may hold blanks of its own, and it
    // is read as octal. "0664" has the bit 020 in common with 022 and is kept; "0644" has none and
    // is not.
    const unsigned mode = std::stoul(call.substr(call.rfind(' ') + 1), nullptr, 8);
    if ((mode & 022) != 0) granted.push_back(call);
  }
  return granted;
}

// What an account's current file ends as, for each pair: the account's own
// file keeps the mode it chose, less group and other write, and is not
// re-owned; a file of anyone else's, root's included, is left as it is and
// not imported into; a missing odbc.ini is made 0644 and handed over.
TEST_F(MigrateLegacyConfiguration, AccountsFilesKeepTheirModesLessGroupAndOtherWrite) {
  struct Case {
    std::string what;
    bool present;
    uid_t uid;
    mode_t mode;
    mode_t mode_after;  // for a missing file: as odbc.ini ends
    bool imported;
  };
  // The mode an own file ends with is its old mode without the bits in 022: 0664 and 0666 both
  // become 0644, while 0600 and 0640 have nothing to lose. Files of bob or root keep even 0666,
  // because they are not ann's to change.
  const Case cases[] = {
      {"ann's 0600 file with a password", true, 501, 0600, 0600, true},
      {"ann's 0640 file", true, 501, 0640, 0640, true},
      {"ann's 0664 file", true, 501, 0664, 0644, true},
      {"ann's 0666 file", true, 501, 0666, 0644, true},
      {"bob's 0600 file renamed into ann's folder", true, 502, 0600, 0600, false},
      {"bob's 0666 file renamed into ann's folder", true, 502, 0666, 0666, false},
      {"a file root left there", true, 0, 0600, 0600, false},
      {"no file", false, 0, 0, 0644, true},
  };
  // Both names go through the same cases because the stage handles them at different points, one
  // before its import and the other around it.
  for (const std::string name : {"odbc.ini", "odbcinst.ini"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(name + ": " + c.what);
      Host fresh;
      fresh.add_tool();
      fresh.accounts = {{501, 20, "ann", "/Users/ann"}};
      fresh.add_home("/Users/ann", true, true, 501);
      fresh.add_folder("/Users/ann/Library/ODBC", 501, 20);
      const std::string path = "/Users/ann/Library/ODBC/" + name;
      if (c.present) fresh.add_file(path, false, c.uid, 20, c.mode);
      fakes::FakeReport lines;

      EXPECT_EQ(migration::migrate_legacy_configuration("", lines, fresh), StageResult::succeeded);

      // Only odbc.ini is made by the stage itself. A missing odbcinst.ini would have to come from
      // the import, which writes nothing here, so its mode and owner cannot be checked.
      const bool made = !c.present && name == "odbc.ini";
      if (c.present || made) {
        ASSERT_TRUE(fresh.tree.contains(path));
        EXPECT_EQ(fresh.tree.at(path).mode, c.mode_after);
        EXPECT_EQ(fresh.tree.at(path).uid, made ? 501u : c.uid);
      }
      // An own file is never handed over again, so the one fchown expected is for a file the stage
      // has just made.
      EXPECT_EQ(any_call_mentions(fresh.calls, "fchown " + path), made);
      // An existing file whose mode is already right gets no fchmod at all: 0664 to 0644 needs
      // one, 0600 does not. Bob's 0666 file needs none either, as it is meant to stay as it is.
      EXPECT_EQ(any_call_mentions(fresh.calls, "fchmod " + path),
                made || (c.present && c.mode != c.mode_after));
      EXPECT_EQ(any_call_mentions(fresh.calls, "-output " + path), c.imported);
      EXPECT_EQ(group_or_other_write_granted(fresh, "/Users/ann"), Strings{});
      EXPECT_EQ(fresh.open_descriptors(), 0u);
    }
  }
}

// A destination volume an account owns is that account's tree: the
// system's folder and files there are made without group or other write
// and handed to it, its own files keep their modes less group and other
// write, anyone else's are left alone, and the system's legacy files are
// imported with "-system" in a child that has become the account.
TEST_F(MigrateLegacyConfiguration, SystemStepsInATreeAnAccountOwnsRunAsThatAccount) {
  const std::string volume = "/Volumes/Mine";
  const std::string odbc = volume + "/Library/ODBC";
  const std::string prefs = volume + "/Library/Preferences";
  // Written the way imported() prints an import, so the lists can be compared directly. It keeps
  // "system" although the import runs under the account's id, because the flag and the rights are
  // separate things.
  const std::string data = prefs + "/ODBC.preference -> " + odbc + "/odbc.ini (system, as 501)";
  const std::string drivers =
      prefs + "/ODBC Installer.preference -> " + odbc + "/odbcinst.ini (system, as 501)";
  struct Case {
    std::string what;
    std::function<void(Host&)> change;
    Strings imported;
    std::string odbc_ini;  // "MODE UID" as it ends
    uid_t run_user = 0;
  };
  // The legacy files and odbc.ini matter separately. A link or FIFO as the legacy file stops the
  // import but odbc.ini is still made with 0644, whereas an odbc.ini of bob's or root's stops the
  // import and is itself left alone.
  const Case cases[] = {
      {"nothing there yet", [](Host&) {}, {data, drivers}, "0644 501"},
      {"ann's own 0600 odbc.ini",
       [&](Host& h) { h.add_file(odbc + "/odbc.ini", false, 501, 20, 0600); },
       {data, drivers},
       "0600 501"},
      {"ann's own 0666 odbc.ini",
       [&](Host& h) { h.add_file(odbc + "/odbc.ini", false, 501, 20, 0666); },
       {data, drivers},
       "0644 501"},
      {"bob's 0600 odbc.ini renamed in",
       [&](Host& h) { h.add_file(odbc + "/odbc.ini", false, 502, 20, 0600); },
       {drivers},
       "0600 502"},
      {"root's odbc.ini",
       [&](Host& h) { h.add_file(odbc + "/odbc.ini", false, 0, 80, 0664); },
       {drivers},
       "0664 0"},
      {"a legacy file that is a link",
       [&](Host& h) { h.add_link(prefs + "/ODBC.preference"); },
       {drivers},
       "0644 501"},
      {"a legacy file that is a FIFO",
       [&](Host& h) { h.add_fifo(prefs + "/ODBC.preference"); },
       {drivers},
       "0644 501"},
      {"a run by ann herself", [](Host&) {}, {data, drivers}, "0644 501", 501},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host fresh;
    fresh.run_user = c.run_user;
    fresh.add_tool();
    fresh.accounts = {{501, 20, "ann", "/Users/ann"}};
    // The volume and everything laid out below it belong to 501:20. The stage has only this
    // ownership to go by, as nothing else here ties the volume to ann.
    fresh.add_folder(volume, 501, 20);
    fresh.add_folder(volume + "/Library", 501, 20);
    fresh.add_folder(prefs, 501, 20);
    fresh.add_file(prefs + "/ODBC.preference", false, 501, 20);
    fresh.add_file(prefs + "/ODBC Installer.preference", false, 501, 20);
    c.change(fresh);
    fakes::FakeReport lines;

    EXPECT_EQ(migration::migrate_legacy_configuration(volume, lines, fresh),
              StageResult::succeeded);

    EXPECT_EQ(imported(fresh), c.imported);
    for (const std::string& call : fresh.imports()) {
      // imported() shows the user id alone; this checks the group and the account's name as well,
      // also when ann runs the stage herself.
      EXPECT_TRUE(call.starts_with("import as 501:20 ann: ")) << call;
    }
    const Host::Node& file = fresh.tree.at(odbc + "/odbc.ini");
    char ends[32];
    // The longest result is 11 octal digits, a blank, 10 decimal digits and the closing null, 23
    // bytes in all, so 32 is enough. A mode of 0644 owned by 501 gives "0644 501".
    std::snprintf(ends, sizeof ends, "%04o %u", unsigned(file.mode), unsigned(file.uid));
    EXPECT_EQ(ends, c.odbc_ini);
    EXPECT_EQ(fresh.tree.at(odbc).uid, 501u);
    EXPECT_EQ(group_or_other_write_granted(fresh, volume), Strings{});
    EXPECT_EQ(lines.written, "");
    EXPECT_EQ(fresh.open_descriptors(), 0u);
  }
}

// The account that owns the tree need not be in the user database: its
// import then runs with its ids and no groups.
TEST_F(MigrateLegacyConfiguration, TreeOwnerMissingFromTheUserDatabaseImportsWithItsIdsAlone) {
  host.add_tool();
  // No account is laid out for this owner, so both the user id 777 and the group id 30 can only
  // come from the folder itself.
  host.add_folder("/Volumes/Mine", 777, 30);
  host.add_folder("/Volumes/Mine/Library", 777, 30);
  host.add_file("/Volumes/Mine/Library/Preferences/ODBC.preference", false, 777, 30);

  EXPECT_EQ(migrate("/Volumes/Mine"), StageResult::succeeded);

  // One import only, because just the data-source legacy file is laid out. The driver step still
  // makes its current file, as the last check shows.
  EXPECT_EQ(host.imports(), Strings{"import as 777:30 (no name): " + kTool +
                                    " -input /Volumes/Mine/Library/Preferences/ODBC.preference"
                                    " -output /Volumes/Mine/Library/ODBC/odbc.ini -system"});
  EXPECT_EQ(host.tree.at("/Volumes/Mine/Library/ODBC/odbc.ini").uid, 777u);
  EXPECT_EQ(host.tree.at("/Volumes/Mine/Library/ODBC/odbcinst.ini").gid, 30u);
}

// A missing Library is not made for the account. Each of the two steps tries to open it once and
// gives up, hence the same call twice with no mkdirat between them.
TEST_F(MigrateLegacyConfiguration, AccountWithoutLibraryFolderIsLeftAlone) {
  host.accounts = {{501, 20, "ann", "/Users/ann"}};
  host.add_folder("/Users/ann", 501, 20);

  EXPECT_EQ(migrate(), StageResult::succeeded);

  const Strings expected{
      "getpwent ann",
      "open /Users/ann",
      "fstat /Users/ann",
      "openat /Users/ann/Library",
      "openat /Users/ann/Library",
      "getpwent (end)",
      "endpwent",
  };
  EXPECT_EQ(from(host.calls, "getpwent"), expected);
}

// Carol and ann, both in group 20, are the two that are migrated; admin with group 80 and guest
// with group 21 are not, although their ids lie in the same range. Carol comes before ann because
// the database lists her first, whatever the ids are.
TEST_F(MigrateLegacyConfiguration, OnlyOrdinaryUsersAreMigratedInTheDatabasesOrder) {
  host.add_tool();
  host.accounts = {{0, 0, "root", "/var/root"},        {1, 1, "daemon", "/var/daemon"},
                   {503, 20, "carol", "/Users/carol"}, {502, 80, "admin", "/Users/admin"},
                   {501, 20, "ann", "/Users/ann"},     {504, 21, "guest", "/Users/guest"}};
  // Gives every account a home of its own with both legacy files, so an account can only be passed
  // over for its ids.
  for (const auto& a : host.accounts) host.add_home(a.home, true, true, a.uid);

  EXPECT_EQ(migrate(), StageResult::succeeded);

  Strings homes_opened;
  for (const std::string& call : host.calls) {
    // The walks from "/" record a bare "open /", which has to be left out to keep only the homes.
    if (call.starts_with("open /") && call != "open /") homes_opened.push_back(call);
  }
  EXPECT_EQ(homes_opened, (Strings{"open /Users/carol", "open /Users/ann"}));
  // Two accounts with two pairs each make four. The system adds none, as no legacy files are laid
  // out for it.
  EXPECT_EQ(host.imports().size(), 4u);
  EXPECT_EQ(host.calls.back(), "endpwent");
}

// A home that is not the account's own would hand the account folders and
// files that belong to someone else; such an account is passed over.
TEST_F(MigrateLegacyConfiguration, AccountsWhoseHomeIsNotTheirOwnArePassedOver) {
  struct Case {
    std::string what;
    std::vector<Host::Account> accounts;
    std::function<void(Host&)> lay_out;
    Strings expected;
  };
  const std::string ann_data =
      "/Users/ann/Library/Preferences/ODBC.preference -> "
      "/Users/ann/Library/ODBC/odbc.ini (as 501)";
  // In most cases a legacy file is there to be found, so an empty list means that the account was
  // refused and not that there was nothing to import. The last case has two accounts sharing one
  // id and one home, and that home is to be migrated once.
  const Case cases[] = {
      {"the home is /",
       {{501, 20, "ann", "/"}},
       [](Host& h) { h.add_file("/Library/Preferences/ODBC.preference"); },
       {}},
      {"the home is not absolute",
       {{501, 20, "ann", "Users/ann"}},
       [](Host& h) { h.add_home("Users/ann", true, false, 501); },
       {}},
      {"the home is empty", {{501, 20, "ann", ""}}, [](Host&) {}, {}},
      {"the home belongs to root",
       {{501, 20, "ann", "/Users/ann"}},
       [](Host& h) { h.add_home("/Users/ann", true, false, 0); },
       {}},
      {"the home belongs to another account",
       {{501, 20, "ann", "/Users/ann"}},
       [](Host& h) { h.add_home("/Users/ann", true, false, 502); },
       {}},
      {"the home is a file",
       {{501, 20, "ann", "/Users/ann"}},
       [](Host& h) { h.add_file("/Users/ann", false, 501, 20); },
       {}},
      {"a second account with the same id and home",
       {{501, 20, "ann", "/Users/ann"}, {501, 20, "ann2", "/Users/ann"}},
       [](Host& h) { h.add_home("/Users/ann", true, false, 501); },
       {ann_data}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Host fresh;
    fresh.add_tool();
    fresh.accounts = c.accounts;
    c.lay_out(fresh);
    fakes::FakeReport lines;

    // The prefix names nothing on purpose. With "/" the system's own steps would make folders and
    // change owners, and the checks below, which look through the whole run, could not tell those
    // calls from an account's.
    EXPECT_EQ(migration::migrate_legacy_configuration("/Volumes/None", lines, fresh),
              StageResult::succeeded);

    EXPECT_EQ(imported(fresh), c.expected);
    if (c.expected.empty()) {
      EXPECT_FALSE(any_call_mentions(fresh.calls, "mkdirat")) << "nothing is made";
      EXPECT_FALSE(any_call_mentions(fresh.calls, "fchown")) << "nothing is handed over";
    }
    // Counted rather than just looked for, so that a second hand-over for the account that shares
    // the home would show.
    EXPECT_EQ(std::count(fresh.calls.begin(), fresh.calls.end(),
                         "fchown /Users/ann/Library/ODBC/odbc.ini 501:20"),
              c.expected.empty() ? 0 : 1);
    EXPECT_EQ(fresh.open_descriptors(), 0u);
  }
}

// A child that cannot be made ends the stage at once with that step's line.
TEST_F(MigrateLegacyConfiguration, ForkFailureWritesItsStepsLineAndNothingRunsAfterIt) {
  struct Case {
    // Counted from 1 over the whole run: forks 1 and 2 are the system's data sources and drivers,
    // 3 and 4 are ann's.
    int failing_fork;
    std::string line;
    std::string failing_import_input;
    Strings after;  // the calls after the failing import
  };
  // A failure in the system's part leaves no calls at all after it, since the user database has
  // not been opened yet. A failure in ann's part still has to close the database, hence the single
  // endpwent.
  const Case cases[] = {
      {1, kOdbcIniLine, "/Library/Preferences/ODBC.preference", {}},
      {2, kOdbcInstIniLine, "/Library/Preferences/ODBC Installer.preference", {}},
      {3, kOdbcIniLine, "/Users/ann/Library/Preferences/ODBC.preference", {"endpwent"}},
      {4,
       kOdbcInstIniLine,
       "/Users/ann/Library/Preferences/ODBC Installer.preference",
       {"endpwent"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("fork " + std::to_string(c.failing_fork));
    Host fresh;
    fresh.fail_fork_at = c.failing_fork;
    lay_out_system(fresh);
    // Bob comes after ann and has everything needed for an import, so any call for him after the
    // failure would show up in the tail.
    fresh.accounts = {{501, 20, "ann", "/Users/ann"}, {502, 20, "bob", "/Users/bob"}};
    fresh.add_home("/Users/ann", true, true, 501);
    fresh.add_home("/Users/bob", true, true, 502);
    fakes::FakeReport lines;

    EXPECT_EQ(migration::migrate_legacy_configuration("", lines, fresh), StageResult::failed);

    EXPECT_EQ(lines.written, c.line);
    EXPECT_EQ(lines.writes, 1);
    const Strings imports = fresh.imports();
    // The import whose fork fails is recorded too, so fork 3 leaves three entries. This has to
    // stop the test on a mismatch, because back() must not be used on an empty list.
    ASSERT_EQ(imports.size(), std::size_t(c.failing_fork));
    EXPECT_NE(imports.back().find("-input " + c.failing_import_input + " "), std::string::npos);
    const Strings tail = from(fresh.calls, imports.back());
    // The tail begins with the failing import itself, which the + 1 drops.
    EXPECT_EQ(Strings(tail.begin() + 1, tail.end()), c.after);
    // The early end must still release the folders and files that were open for the failing
    // import.
    EXPECT_EQ(fresh.open_descriptors(), 0u);
  }
}

// Where the account has put a link, a FIFO or a second name, nothing is
// done through it and that pair is not imported; the other pair is migrated
// as usual.
TEST_F(MigrateLegacyConfiguration, TrapsInsideTheHomeStopTheirStep) {
  struct Case {
    std::string at;  // below /Users/ann
    Host::Kind kind;
    bool shared;
    Strings imported_outputs;
    Strings never_touched;  // nothing created, chmod'ed or chown'ed at or below these
  };
  using K = Host::Kind;
  // A link at Library or Library/ODBC stops both pairs. A link at Preferences stops both imports
  // too, but odbc.ini may still be made, so that case forbids no calls. A trap at a single file
  // stops only the pair it belongs to.
  const Case cases[] = {
      {"/Library", K::link, false, {}, {"/Users/ann/Library"}},
      {"/Library/ODBC", K::link, false, {}, {"/Users/ann/Library/ODBC"}},
      {"/Library/Preferences", K::link, false, {}, {}},
      {"/Library/ODBC/odbc.ini",
       K::link,
       false,
       {"odbcinst.ini"},
       {"/Users/ann/Library/ODBC/odbc.ini"}},
      {"/Library/ODBC/odbcinst.ini",
       K::link,
       false,
       {"odbc.ini"},
       {"/Users/ann/Library/ODBC/odbcinst.ini"}},
      {"/Library/Preferences/ODBC.preference", K::link, false, {"odbcinst.ini"}, {}},
      {"/Library/Preferences/ODBC Installer.preference", K::link, false, {"odbc.ini"}, {}},
      {"/Library/Preferences/ODBC.preference", K::fifo, false, {"odbcinst.ini"}, {}},
      {"/Library/Preferences/ODBC Installer.preference", K::fifo, false, {"odbc.ini"}, {}},
      {"/Library/Preferences/ODBC.preference", K::file, true, {"odbcinst.ini"}, {}},
      {"/Library/ODBC/odbc.ini",
       K::fifo,
       false,
       {"odbcinst.ini"},
       {"/Users/ann/Library/ODBC/odbc.ini"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    Host fresh;
    fresh.add_tool();
    fresh.accounts = {{501, 20, "ann", "/Users/ann"}};
    fresh.add_home("/Users/ann", true, true, 501);
    fresh.add_folder("/Users/ann/Library/ODBC", 501, 20);
    fresh.add_file("/Users/ann/Library/ODBC/odbcinst.ini", false, 501, 20);
    // Replaces just this one entry, in the order kind, second name, user, group, mode. What was
    // laid out below it stays in the tree, and the trap belongs to ann, so it cannot be refused
    // merely for having a foreign owner.
    fresh.tree["/Users/ann" + c.at] = {c.kind, c.shared, 501, 20, 0644};
    fakes::FakeReport lines;

    EXPECT_EQ(migration::migrate_legacy_configuration("", lines, fresh), StageResult::succeeded);

    Strings outputs;
    for (const std::string& call : fresh.imports()) {
      // The output path comes last in an account's import, so the text after the last "/" is the
      // bare file name. A stray " -system" would stay attached to it and fail the comparison.
      outputs.push_back(call.substr(call.rfind('/') + 1));
    }
    EXPECT_EQ(outputs, c.imported_outputs);
    for (const std::string& path : c.never_touched) {
      // Opening or making the trap's own name without following it is the
      // check itself; anything below it would go through it.
      for (const std::string& call : {"fchmod " + path, "fchown " + path,
                                      "openat create " + path + "/", "mkdirat " + path + "/"}) {
        EXPECT_FALSE(any_call_mentions(fresh.calls, call)) << call;
      }
    }
    EXPECT_EQ(fresh.open_descriptors(), 0u);
  }
}

// A current file with a second name may be a system file linked into the
// home; giving it to the account would hand over that system file.
TEST_F(MigrateLegacyConfiguration, CurrentFileWithASecondNameIsNotHandedOver) {
  for (const std::string name : {"odbc.ini", "odbcinst.ini"}) {
    SCOPED_TRACE(name);
    Host fresh;
    fresh.accounts = {{501, 20, "ann", "/Users/ann"}};
    fresh.add_home("/Users/ann", false, false, 501);
    fresh.add_folder("/Users/ann/Library/ODBC", 501, 20);
    fresh.add_file("/Users/ann/Library/ODBC/" + name, /*shared=*/true);
    fakes::FakeReport lines;

    EXPECT_EQ(migration::migrate_legacy_configuration("", lines, fresh), StageResult::succeeded);

    const std::string path = "/Users/ann/Library/ODBC/" + name;
    // Shows that the stage got as far as looking at the file, so the two checks below do not hold
    // merely because the step had stopped earlier.
    EXPECT_TRUE(any_call_mentions(fresh.calls, "fstat " + path));
    EXPECT_FALSE(any_call_mentions(fresh.calls, "fchmod " + path));
    EXPECT_FALSE(any_call_mentions(fresh.calls, "fchown " + path));
  }
}

// A path area holds 4095 characters. The data-source pair's longest suffix is
// 36 characters, the driver pair's 46: a base of 4049 fits both, 4050 to
// 4059 only the first, 4060 neither. A step that does not fit is skipped
// whole, for the system as for an account, and the stage goes on.
TEST_F(MigrateLegacyConfiguration, StepsWhosePathsWouldNotFitAreSkippedWhole) {
  struct Case {
    std::size_t base_length;
    bool data_sources_step;
    bool drivers_step;
  };
  // The limits from both sides: 4049 + 46 and 4059 + 36 are 4095 and just fit, while 4050 + 46 and
  // 4060 + 36 are 4096 and do not.
  const Case cases[] = {
      {4049, true, true}, {4050, true, false}, {4059, true, false}, {4060, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("base of " + std::to_string(c.base_length));
    // The slash and base_length - 1 letters make a path of exactly base_length characters.
    const std::string base = std::string("/").append(c.base_length - 1, 'd');
    const std::string home = std::string("/").append(c.base_length - 1, 'h');
    Host fresh;
    lay_out_system(fresh, base);
    // Ann's home is as long as the base, so the system and an account meet the same limit in one
    // run. Bob's short home shows that skipped steps do not keep a later account from being
    // migrated.
    fresh.accounts = {{501, 20, "ann", home}, {502, 20, "bob", "/Users/bob"}};
    fresh.add_home(home, true, true, 501);
    fresh.add_home("/Users/bob", true, true, 502);
    fakes::FakeReport lines;

    EXPECT_EQ(migration::migrate_legacy_configuration(base, lines, fresh), StageResult::succeeded);

    Strings expected_inputs;
    // Follows the order of a run, the system's pairs and then ann's; bob's two are added after the
    // loop because they fit in every case.
    for (const std::string& b : {base, home}) {
      if (c.data_sources_step)
        expected_inputs.push_back(b + "/Library/Preferences/ODBC.preference");
      if (c.drivers_step) {
        expected_inputs.push_back(b + "/Library/Preferences/ODBC Installer.preference");
      }
    }
    expected_inputs.push_back("/Users/bob/Library/Preferences/ODBC.preference");
    expected_inputs.push_back("/Users/bob/Library/Preferences/ODBC Installer.preference");
    Strings inputs;
    for (const std::string& call : fresh.imports()) {
      const std::size_t at = call.find(" -input ") + 8;
      inputs.push_back(call.substr(at, call.find(" -output ") - at));
    }
    EXPECT_EQ(inputs, expected_inputs);
    // The current file's own path would still fit: 4060 + 22 for "/Library/ODBC/odbc.ini" is 4082.
    // It must not be made all the same, because the legacy path of the same step is too long and
    // the step is skipped as a whole.
    EXPECT_EQ(any_call_mentions(fresh.calls, "openat create " + base + "/Library/ODBC/odbc.ini"),
              c.data_sources_step);
    EXPECT_EQ(
        any_call_mentions(fresh.calls, "openat create " + base + "/Library/ODBC/odbcinst.ini"),
        c.drivers_step);
    // The driver step never fits where the data-source step does not, so whether the home's
    // Library is opened at all depends on the data-source step alone.
    EXPECT_EQ(any_call_mentions(fresh.calls, "openat " + home + "/Library"), c.data_sources_step);
  }
}

}  // namespace
