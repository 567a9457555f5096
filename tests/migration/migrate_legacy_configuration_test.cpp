#include "migration/migrate_legacy_configuration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fake_migration_host.h"
#include "fake_report.h"

namespace {

using installer::StageResult;
using Strings = std::vector<std::string>;

const std::string kTool = "/Library/Application Support/Quenthal/bin/odbcimport";
const std::string kOdbcIniLine = "Failed (Cannot migrate the system odbc.ini ... fork failed)\n";
const std::string kOdbcInstIniLine =
    "Failed (Cannot migrate the system odbcinst.ini ... fork failed)\n";

// The calls from the first one that starts with `head` to the end.
Strings from(const Strings& calls, const std::string& head) {
  const auto at = std::find_if(calls.begin(), calls.end(),
                               [&](const std::string& c) { return c.starts_with(head); });
  return {at, calls.end()};
}

bool any_call_mentions(const Strings& calls, const std::string& text) {
  return std::any_of(calls.begin(), calls.end(),
                     [&](const std::string& c) { return c.find(text) != std::string::npos; });
}

class MigrateLegacyConfiguration : public ::testing::Test {
 protected:
  StageResult migrate(std::string_view prefix = "") {
    return migration::migrate_legacy_configuration(prefix, report, host);
  }
  void TearDown() override { EXPECT_EQ(host.open_descriptors(), 0u) << "a descriptor leaked"; }

  fakes::FakeMigrationHost host;
  fakes::FakeReport report;
};

TEST_F(MigrateLegacyConfiguration, SystemStepsRunInOrderBelowThePrefixWithTheRunsRights) {
  host.add_file("/Volumes/Disk/Library/Preferences/ODBC.preference");
  host.add_file("/Volumes/Disk/Library/Preferences/ODBC Installer.preference");

  EXPECT_EQ(migrate("/Volumes/Disk"), StageResult::succeeded);

  const Strings expected{
      "mkdir /Volumes/Disk/Library/ODBC 0775",
      "create /Volumes/Disk/Library/ODBC/odbc.ini 0664",
      "chmod /Volumes/Disk/Library/ODBC/odbc.ini 0664",
      "chown /Volumes/Disk/Library/ODBC/odbc.ini 0:80",
      "access /Volumes/Disk/Library/Preferences/ODBC.preference",
      "import as the run: " + kTool +
          " -input /Volumes/Disk/Library/Preferences/ODBC.preference"
          " -output /Volumes/Disk/Library/ODBC/odbc.ini -system",
      "create /Volumes/Disk/Library/ODBC/odbcinst.ini 0664",
      "chmod /Volumes/Disk/Library/ODBC/odbcinst.ini 0664",
      "chown /Volumes/Disk/Library/ODBC/odbcinst.ini 0:80",
      "access /Volumes/Disk/Library/Preferences/ODBC Installer.preference",
      "import as the run: " + kTool +
          " -input /Volumes/Disk/Library/Preferences/ODBC Installer.preference"
          " -output /Volumes/Disk/Library/ODBC/odbcinst.ini -system",
      "getpwent (end)",
      "endpwent",
  };
  EXPECT_EQ(host.calls, expected);
  EXPECT_EQ(report.written, "");
}

TEST_F(MigrateLegacyConfiguration, SystemStepsWithoutLegacyFilesImportNothing) {
  EXPECT_EQ(migrate(), StageResult::succeeded);

  const Strings expected{
      "mkdir /Library/ODBC 0775",
      "create /Library/ODBC/odbc.ini 0664",
      "chmod /Library/ODBC/odbc.ini 0664",
      "chown /Library/ODBC/odbc.ini 0:80",
      "access /Library/Preferences/ODBC.preference",
      "create /Library/ODBC/odbcinst.ini 0664",
      "chmod /Library/ODBC/odbcinst.ini 0664",
      "chown /Library/ODBC/odbcinst.ini 0:80",
      "access /Library/Preferences/ODBC Installer.preference",
      "getpwent (end)",
      "endpwent",
  };
  EXPECT_EQ(host.calls, expected);
}

TEST_F(MigrateLegacyConfiguration, AccountStepsWalkTheHomeByDescriptorsAndImportWithTheAccountsIds) {
  host.accounts = {{501, 20, "ann", "/Users/ann"}};
  host.add_home("/Users/ann", true, true);

  EXPECT_EQ(migrate("/Volumes/Disk"), StageResult::succeeded);

  const Strings expected{
      "getpwent ann",
      // odbc.ini: made and handed over before the import.
      "open /Users/ann",
      "openat /Users/ann/Library",
      "mkdirat /Users/ann/Library/ODBC 0755",
      "openat /Users/ann/Library/ODBC",
      "fchown /Users/ann/Library/ODBC 501:20",
      "openat create /Users/ann/Library/ODBC/odbc.ini 0644",
      "fstat /Users/ann/Library/ODBC/odbc.ini",
      "fchmod /Users/ann/Library/ODBC/odbc.ini 0644",
      "fchown /Users/ann/Library/ODBC/odbc.ini 501:20",
      "openat /Users/ann/Library/Preferences",
      "fstatat /Users/ann/Library/Preferences/ODBC.preference",
      "import as 501:20 ann: " + kTool +
          " -input /Users/ann/Library/Preferences/ODBC.preference"
          " -output /Users/ann/Library/ODBC/odbc.ini",
      // odbcinst.ini: checked before the import, handed over after it.
      "open /Users/ann",
      "openat /Users/ann/Library",
      "openat /Users/ann/Library/ODBC",
      "fstatat /Users/ann/Library/ODBC/odbcinst.ini",
      "openat /Users/ann/Library/Preferences",
      "fstatat /Users/ann/Library/Preferences/ODBC Installer.preference",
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

TEST_F(MigrateLegacyConfiguration, AccountWithoutLegacyFilesGetsItsFilesHandedOverAndNoImport) {
  host.accounts = {{501, 20, "ann", "/Users/ann"}};
  host.add_home("/Users/ann", false, false);
  host.add_folder("/Users/ann/Library/ODBC");
  host.add_file("/Users/ann/Library/ODBC/odbcinst.ini");

  EXPECT_EQ(migrate(), StageResult::succeeded);

  EXPECT_EQ(host.imports(), Strings{});
  const Strings tail{
      "openat file /Users/ann/Library/ODBC/odbcinst.ini",
      "fstat /Users/ann/Library/ODBC/odbcinst.ini",
      "fchmod /Users/ann/Library/ODBC/odbcinst.ini 0644",
      "fchown /Users/ann/Library/ODBC/odbcinst.ini 501:20",
      "getpwent (end)",
      "endpwent",
  };
  EXPECT_EQ(from(host.calls, "openat file"), tail);
  EXPECT_TRUE(any_call_mentions(host.calls, "fchmod /Users/ann/Library/ODBC/odbc.ini 0644"));
}

TEST_F(MigrateLegacyConfiguration, AccountWithoutLibraryFolderIsLeftAlone) {
  host.accounts = {{501, 20, "ann", "/Users/ann"}};
  host.add_folder("/Users/ann");

  EXPECT_EQ(migrate(), StageResult::succeeded);

  const Strings expected{
      "getpwent ann",           "open /Users/ann", "openat /Users/ann/Library",
      "open /Users/ann",        "openat /Users/ann/Library",
      "getpwent (end)",         "endpwent",
  };
  EXPECT_EQ(from(host.calls, "getpwent"), expected);
}

TEST_F(MigrateLegacyConfiguration, OnlyOrdinaryUsersAreMigratedInTheDatabasesOrder) {
  host.accounts = {{0, 0, "root", "/var/root"},       {1, 1, "daemon", "/var/root"},
                   {503, 20, "carol", "/Users/carol"}, {502, 80, "admin", "/Users/admin"},
                   {501, 20, "ann", "/Users/ann"},     {504, 21, "guest", "/Users/guest"}};
  for (const auto& a : host.accounts) host.add_home(a.home, true, true);

  EXPECT_EQ(migrate(), StageResult::succeeded);

  Strings homes_opened;
  for (const std::string& call : host.calls) {
    if (call.starts_with("open /")) homes_opened.push_back(call);
  }
  const Strings expected{"open /Users/carol", "open /Users/carol", "open /Users/ann",
                         "open /Users/ann"};
  EXPECT_EQ(homes_opened, expected);
  EXPECT_EQ(host.imports().size(), 4u);
  EXPECT_EQ(host.calls.back(), "endpwent");
}

// A child that cannot be made ends the stage at once with that step's line.
TEST_F(MigrateLegacyConfiguration, ForkFailureWritesItsStepsLineAndNothingRunsAfterIt) {
  struct Case {
    int failing_fork;
    std::string line;
    std::string failing_import_input;
    Strings after;  // the calls after the failing import
  };
  const Case cases[] = {
      {1, kOdbcIniLine, "/Library/Preferences/ODBC.preference", {}},
      {2, kOdbcInstIniLine, "/Library/Preferences/ODBC Installer.preference", {}},
      {3, kOdbcIniLine, "/Users/ann/Library/Preferences/ODBC.preference", {"endpwent"}},
      {4, kOdbcInstIniLine, "/Users/ann/Library/Preferences/ODBC Installer.preference",
       {"endpwent"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("fork " + std::to_string(c.failing_fork));
    fakes::FakeMigrationHost fresh;
    fresh.fail_fork_at = c.failing_fork;
    fresh.add_file("/Library/Preferences/ODBC.preference");
    fresh.add_file("/Library/Preferences/ODBC Installer.preference");
    fresh.accounts = {{501, 20, "ann", "/Users/ann"}, {502, 20, "bob", "/Users/bob"}};
    fresh.add_home("/Users/ann", true, true);
    fresh.add_home("/Users/bob", true, true);
    fakes::FakeReport lines;

    EXPECT_EQ(migration::migrate_legacy_configuration("", lines, fresh), StageResult::failed);

    EXPECT_EQ(lines.written, c.line);
    EXPECT_EQ(lines.writes, 1);
    const Strings imports = fresh.imports();
    ASSERT_EQ(imports.size(), std::size_t(c.failing_fork));
    EXPECT_NE(imports.back().find("-input " + c.failing_import_input + " "), std::string::npos);
    const Strings tail = from(fresh.calls, imports.back());
    EXPECT_EQ(Strings(tail.begin() + 1, tail.end()), c.after);
    EXPECT_EQ(fresh.open_descriptors(), 0u);
  }
}

// Where the account has put a link, nothing is done through it and that
// pair is not imported; the other pair is migrated as usual.
TEST_F(MigrateLegacyConfiguration, LinksInsideTheHomeStopTheirStep) {
  struct Case {
    std::string link;  // below /Users/ann
    Strings imported_outputs;
    Strings never_touched;  // nothing created, chmod'ed or chown'ed at or below these
  };
  const Case cases[] = {
      {"/Library", {}, {"/Users/ann/Library"}},
      {"/Library/ODBC", {}, {"/Users/ann/Library/ODBC"}},
      {"/Library/Preferences", {}, {}},
      {"/Library/ODBC/odbc.ini", {"odbcinst.ini"}, {"/Users/ann/Library/ODBC/odbc.ini"}},
      {"/Library/ODBC/odbcinst.ini", {"odbc.ini"}, {"/Users/ann/Library/ODBC/odbcinst.ini"}},
      {"/Library/Preferences/ODBC.preference", {"odbcinst.ini"}, {}},
      {"/Library/Preferences/ODBC Installer.preference", {"odbc.ini"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("link at " + c.link);
    fakes::FakeMigrationHost fresh;
    fresh.accounts = {{501, 20, "ann", "/Users/ann"}};
    fresh.add_home("/Users/ann", true, true);
    fresh.add_folder("/Users/ann/Library/ODBC");
    fresh.add_file("/Users/ann/Library/ODBC/odbcinst.ini");
    fresh.add_link("/Users/ann" + c.link);
    fakes::FakeReport lines;

    EXPECT_EQ(migration::migrate_legacy_configuration("", lines, fresh), StageResult::succeeded);

    Strings outputs;
    for (const std::string& call : fresh.imports()) {
      outputs.push_back(call.substr(call.rfind('/') + 1));
    }
    EXPECT_EQ(outputs, c.imported_outputs);
    for (const std::string& path : c.never_touched) {
      // Opening or making the link's own name without following it is the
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
    fakes::FakeMigrationHost fresh;
    fresh.accounts = {{501, 20, "ann", "/Users/ann"}};
    fresh.add_home("/Users/ann", false, false);
    fresh.add_folder("/Users/ann/Library/ODBC");
    fresh.add_file("/Users/ann/Library/ODBC/" + name, /*shared=*/true);
    fakes::FakeReport lines;

    EXPECT_EQ(migration::migrate_legacy_configuration("", lines, fresh), StageResult::succeeded);

    const std::string path = "/Users/ann/Library/ODBC/" + name;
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
  const Case cases[] = {{4049, true, true}, {4050, true, false}, {4059, true, false},
                        {4060, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("base of " + std::to_string(c.base_length));
    const std::string base = "/" + std::string(c.base_length - 1, 'd');
    const std::string home = "/" + std::string(c.base_length - 1, 'h');
    fakes::FakeMigrationHost fresh;
    fresh.add_file(base + "/Library/Preferences/ODBC.preference");
    fresh.add_file(base + "/Library/Preferences/ODBC Installer.preference");
    fresh.accounts = {{501, 20, "ann", home}, {502, 20, "bob", "/Users/bob"}};
    fresh.add_home(home, true, true);
    fresh.add_home("/Users/bob", true, true);
    fakes::FakeReport lines;

    EXPECT_EQ(migration::migrate_legacy_configuration(base, lines, fresh), StageResult::succeeded);

    Strings expected_inputs;
    for (const std::string& b : {base, home}) {
      if (c.data_sources_step) expected_inputs.push_back(b + "/Library/Preferences/ODBC.preference");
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
    EXPECT_EQ(any_call_mentions(fresh.calls, "create " + base + "/Library/ODBC/odbc.ini"),
              c.data_sources_step);
    EXPECT_EQ(any_call_mentions(fresh.calls, "create " + base + "/Library/ODBC/odbcinst.ini"),
              c.drivers_step);
    EXPECT_EQ(any_call_mentions(fresh.calls, "open " + home), c.data_sources_step);
  }
}

}  // namespace
