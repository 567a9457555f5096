/*
 * Drives the whole setup run against fakes and checks what it leaves behind: the outcome line, the
 * closing of the stream, the driver-manager calls, the changed file modes and the log records. The
 * fixture's `run()` takes the arguments to `run_installer`, and its helpers then read the calls
 * the fake driver manager recorded. Two tests call `run_installer` themselves, to pass a log or an
 * already resolved destination. The fakes keep their records until they are replaced, so a test
 * that loops over several runs has to reset those it checks inside the loop.
 */
#include "installer/run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "args.h"
#include "fake_files.h"
#include "fake_migration_host.h"
#include "fake_odbc.h"
#include "fake_report.h"
#include "fake_system_log.h"
#include "platform/migration_host.h"

namespace {

using testing_args::Args;

// Counts what reaches it and grants nothing, so that a run which asked for rights by mistake could
// not go on as if it held them. The full pass checks that the count stays 0.
class UnusedAuthorization final : public platform::Authorization {
 public:
  platform::OSStatus AuthorizationCreate(const platform::AuthorizationRights*,
                                         const platform::AuthorizationEnvironment*,
                                         platform::AuthorizationFlags,
                                         platform::AuthorizationRef*) override {
    ++calls;
    return platform::errAuthorizationDenied;
  }
  platform::OSStatus AuthorizationCopyRights(platform::AuthorizationRef,
                                             const platform::AuthorizationRights*,
                                             const platform::AuthorizationEnvironment*,
                                             platform::AuthorizationFlags,
                                             platform::AuthorizationRights**) override {
    ++calls;
    return platform::errAuthorizationDenied;
  }
  platform::OSStatus AuthorizationExecuteWithPrivileges(platform::AuthorizationRef, const char*,
                                                        platform::AuthorizationFlags, char* const*,
                                                        std::FILE**) override {
    ++calls;
    return platform::errAuthorizationDenied;
  }
  platform::OSStatus AuthorizationFree(platform::AuthorizationRef,
                                       platform::AuthorizationFlags) override {
    ++calls;
    return platform::errAuthorizationSuccess;
  }
  int calls = 0;
};

// No accounts and no legacy files: the migration only makes the system files.
using NothingToMigrate = fakes::FakeMigrationHost;

// Runs as a command-line install, so that no authorization is involved and
// each test looks at the work stages and the endings alone.
class RunFlow : public ::testing::Test {
 protected:
  void run(const Args& args) {
    // The fakes' world has the destinations the cases name, so each one
    // resolves to itself.
    installer::run_installer(args.vector(), installer::destination_prefix(args.vector()),
                             /*command_line_install=*/true, report,
                             {authorization, migration, odbc, files});
  }
  // Counts attempts, refused ones too. Records hold the function name followed by its arguments,
  // hence the prefix match.
  int installs() const {
    return int(std::count_if(odbc.calls.begin(), odbc.calls.end(), [](const std::string& c) {
      return c.starts_with("SQLInstallDriverEx");
    }));
  }
  // Takes a written data source as the sign that the repair stage ran.
  bool repaired() const {
    return std::any_of(odbc.calls.begin(), odbc.calls.end(),
                       [](const std::string& c) { return c.starts_with("SQLWriteDSNToIni"); });
  }

  fakes::FakeReport report;
  fakes::FakeOdbc odbc;
  fakes::FakeFiles files;
  UnusedAuthorization authorization;
  NothingToMigrate migration;
};

TEST_F(RunFlow, FullPassRegistersRepairsAndEndsOk) {
  // The program name alone is a full pass; an empty vector, by contrast, is one of the idle runs
  // below.
  run({"setup"});
  EXPECT_EQ(report.written, "OK\n");
  EXPECT_EQ(report.writes, 1);
  EXPECT_EQ(report.closes, 1);
  // One for the ANSI driver and one for the Unicode driver.
  EXPECT_EQ(installs(), 2);
  EXPECT_TRUE(repaired());
  EXPECT_EQ(files.chmods.size(), 2u);
  EXPECT_EQ(authorization.calls, 0);
}

// The log holds what the run did from its start to the same outcome line
// the report stream got, and the report stream nothing more.
TEST_F(RunFlow, TheSystemLogRecordsTheStartTheImportsAndTheOutcome) {
  struct Case {
    const char* what;
    Args args;
    std::function<void(fakes::FakeMigrationHost&, fakes::FakeOdbc&)> arrange;
    std::vector<std::string> records;
  };
  // The middle case shows that a failed import is not a failed run: exit status 3 gets its own
  // record and the outcome is still OK. The start record names the program by a fixed name, not by
  // element 0, which is "setup" here.
  const Case cases[] = {
      {"a clean install",
       {"setup", "-postinstall", "/"},
       [](fakes::FakeMigrationHost&, fakes::FakeOdbc&) {},
       {"start: zephrane-odbc-setup -postinstall, destination /, user 0", "outcome: OK"}},
      {"an upgrade with a legacy file whose import fails",
       {"setup", "-postupgrade", "/Volumes/Disk"},
       [](fakes::FakeMigrationHost& host, fakes::FakeOdbc&) {
         host.add_tool();
         host.add_folder("/Volumes");
         host.add_folder("/Volumes/Disk/Library/Preferences");
         host.add_file("/Volumes/Disk/Library/Preferences/ODBC.preference");
         host.import_ends = {{platform::ImportEnd::exited, 3}};
       },
       {"start: zephrane-odbc-setup -postupgrade, destination /Volumes/Disk, user 0",
        "import failed: /Volumes/Disk/Library/Preferences/ODBC.preference into "
        "/Volumes/Disk/Library/ODBC/odbc.ini (exit status 3)",
        "outcome: OK"}},
      {"no driver manager",
       {"setup", "-postinstall", "/"},
       [](fakes::FakeMigrationHost&, fakes::FakeOdbc& manager) { manager.present = false; },
       {"start: zephrane-odbc-setup -postinstall, destination /, user 0",
        "outcome: Failed (No ODBC Driver Manager found)"}},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    report = {};
    fakes::FakeMigrationHost host;
    fakes::FakeOdbc manager;
    each.arrange(host, manager);
    fakes::FakeSystemLog log;
    // Called directly because `run()` passes no log. The log comes last among the services given
    // here, so the one before it has to be spelled out too, as `configuration_in_place()`.
    installer::run_installer(
        each.args.vector(), installer::destination_prefix(each.args.vector()),
        /*command_line_install=*/true, report,
        {authorization, host, manager, files, platform::configuration_in_place(), log});
    EXPECT_EQ(log.records, each.records);
    EXPECT_EQ(report.writes, 1);
  }
}

TEST_F(RunFlow, RunsWithoutWorkEndOkAndTouchNothing) {
  // None of these starts the work stages: no elements at all, two modes without work, with and
  // without further elements, and an option that is not a work mode.
  const Args idle[] = {
      {}, {"setup", "-preinstall"}, {"setup", "-preupgrade", "/", "/"}, {"setup", "-psn"}};
  for (const Args& args : idle) {
    report = {};
    odbc = {};
    run(args);
    EXPECT_EQ(report.written, "OK\n");
    EXPECT_EQ(report.closes, 1);
    EXPECT_TRUE(odbc.calls.empty());
    EXPECT_TRUE(odbc.lookups.empty());
  }
  // `files` is not reset in the loop, so this one check covers all four runs.
  EXPECT_TRUE(files.chmods.empty());
}

TEST_F(RunFlow, MissingDriverManagerEndsWithItsLineAndNoInstallerCall) {
  odbc.present = false;
  run({"setup", "-postinstall", "/"});
  EXPECT_EQ(report.written, "Failed (No ODBC Driver Manager found)\n");
  EXPECT_EQ(report.writes, 1);
  EXPECT_EQ(report.closes, 0);  // left to the process exit
  // Looking the manager up is part of finding it missing, so `lookups` is not checked here;
  // calling it is what must not happen.
  EXPECT_TRUE(odbc.calls.empty());
  EXPECT_TRUE(files.chmods.empty());
}

// `refused_install` counts from 1. Refusing the first leaves 1 attempt, as the second driver is
// not tried; refusing the second leaves 2, the first having succeeded.
struct RefusalCase {
  int refused_install;
  int expected_installs;
};

TEST_F(RunFlow, RefusedDriverEndsWithTheDriverManagersMessageAndSkipsRepair) {
  for (const RefusalCase c : {RefusalCase{1, 1}, RefusalCase{2, 2}}) {
    report = {};
    odbc = {};
    odbc.refuse_install_number = c.refused_install;
    run({"setup", "-postupgrade", "/"});
    EXPECT_EQ(report.written, "Failed (Invalid install path)\n");
    EXPECT_EQ(report.writes, 1);
    EXPECT_EQ(report.closes, 0);
    EXPECT_EQ(installs(), c.expected_installs);
    EXPECT_FALSE(repaired());
  }
  EXPECT_TRUE(files.chmods.empty());
}

TEST_F(RunFlow, DestinationSelectsUserModeThroughout) {
  run({"setup", "-postinstall", "/Volumes/Disk"});
  EXPECT_EQ(report.written, "OK\n");
  for (const std::string& call : odbc.calls) {
    if (call.starts_with("SQLSetConfigMode")) {
      // 1 is ODBC_USER_DSN in the ODBC installer API. All mode calls are checked, not just the
      // first, because a later one would change where the following writes go.
      EXPECT_EQ(call, "SQLSetConfigMode 1");
    }
  }
  ASSERT_EQ(odbc.installed_attribute_lists.size(), 2u);
  EXPECT_NE(odbc.installed_attribute_lists[0].find("Driver=/Volumes/Disk/Library/ODBC/"),
            std::string::npos);
}

TEST_F(RunFlow, OverlongDestinationEndsWithOneLineAndRegistersNothing) {
  // 3000 bytes, far over the 884 accepted for a prefix. `run()` does not go through the
  // destination check, so `run_installer` has to refuse the length itself.
  run({"setup", "-postinstall", std::string(3000, 'd')});
  EXPECT_EQ(report.written, "Failed (Install destination path too long)\n");
  EXPECT_EQ(installs(), 0);
}

// The stages work below the destination the run resolved, not below
// element 2 as spelled; one that is another account's only by its spelling
// is registered in user mode without the migration, which would take its
// root-owned folder for root's.
TEST_F(RunFlow, StagesWorkBelowTheResolvedDestination) {
  struct Case {
    const char* what;
    installer::Destination resolved;
    // False exactly where `through_others` is set.
    bool migrated;
    std::string driver_path;
  };
  // In the last case the prefix is empty, so the driver path is the running system's own, yet the
  // destination counts as given and the mode stays 1: an empty prefix alone does not select
  // another mode.
  const Case cases[] = {
      {"a volume", {true, "/Volumes/Disk", false}, true, "Driver=/Volumes/Disk/Library/ODBC/"},
      {"an account's link to a root-owned volume",
       {true, "/Volumes/Disk", true},
       false,
       "Driver=/Volumes/Disk/Library/ODBC/"},
      {"an account's way up to the root folder", {true, "", true}, false, "Driver=/Library/ODBC/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    report = {};
    odbc = {};
    // The migration's records decide `migrated`, so calls left from the first case would break the
    // second.
    migration = {};
    // The folder name "spelled" is a marker: it occurs nowhere in the resolved paths, so finding
    // it in a recorded call means a stage used element 2 instead of the destination.
    const Args args{"setup", "-postinstall", "/Users/mallory/spelled/../otherwise"};
    installer::run_installer(args.vector(), c.resolved, /*command_line_install=*/true, report,
                             {authorization, migration, odbc, files});
    EXPECT_EQ(report.written, "OK\n");
    EXPECT_EQ(!migration.calls.empty(), c.migrated);
    for (const std::string& call : migration.calls) {
      EXPECT_EQ(call.find("spelled"), std::string::npos) << call;
    }
    ASSERT_EQ(odbc.installed_attribute_lists.size(), 2u);
    EXPECT_NE(odbc.installed_attribute_lists[0].find(c.driver_path), std::string::npos);
    EXPECT_EQ(odbc.installed_attribute_lists[0].find("spelled"), std::string::npos);
    for (const std::string& call : odbc.calls) {
      if (call.starts_with("SQLSetConfigMode")) {
        EXPECT_EQ(call, "SQLSetConfigMode 1");
      }
    }
  }
}

}  // namespace
