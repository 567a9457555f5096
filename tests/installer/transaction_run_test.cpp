// The setup's and the removal's run flows with the staged configuration:
// the staging comes before the first driver-manager call, a failed staging
// ends the run before it, and the check after the stages decides between
// "OK" and its one failure line.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "args.h"
#include "expected_drivers.h"
#include "fake_authorization.h"
#include "fake_files.h"
#include "fake_migration_host.h"
#include "fake_odbc.h"
#include "fake_report.h"
#include "fake_staging.h"
#include "installer/run.h"
#include "remove/run.h"

namespace {

using platform::ConfigKind;
using platform::IniContents;
using testing_args::Args;

// A staged odbcinst.ini and odbc.ini as the fake driver manager's calls
// would leave them after a setup, or with one value missing.
void stage_files(fakes::FakeStaging& staging, bool unicode_setup_missing) {
  const std::string ansi_library = expected::kAnsiLibrary;
  const std::string unicode_library = expected::kUnicodeLibrary;
  IniContents registry{
      {expected::kAnsi,
       {{"Driver", ansi_library},
        {"Setup",
         "/Library/ODBC/Halvoren Zephrane ODBC Driver.bundle/Contents/MacOS/Halvoren Zephrane "
         "ODBC Driver"}}},
      {expected::kUnicode, {{"Driver", unicode_library}}}};
  if (!unicode_setup_missing) {
    registry[1].keys.push_back(
        {"Setup",
         "/Library/ODBC/Halvoren Zephrane ODBC Driver (Unicode).bundle/Contents/MacOS/Halvoren "
         "Zephrane ODBC Driver (Unicode)"});
  }
  staging.files_given.push_back(
      {"/Library/ODBC/odbcinst.ini", true, {}, registry, ConfigKind::drivers});
  staging.files_given.push_back({"/Library/ODBC/odbc.ini",
                                 true,
                                 {},
                                 {{"Local Zephrane", {{"Driver", ansi_library}}}},
                                 ConfigKind::data_sources});
}

class SetupTransaction : public ::testing::Test {
 protected:
  void run() {
    installer::Services services{authorization, migration, odbc, files, staging};
    const Args args{"setup", "-postinstall", "/"};
    installer::run_installer(args.vector(), installer::destination_prefix(args.vector()),
                             /*command_line_install=*/true, report, services);
  }
  fakes::FakeAuthorization authorization;
  fakes::FakeMigrationHost migration;
  fakes::FakeOdbc odbc;
  fakes::FakeFiles files;
  fakes::FakeStaging staging;
  fakes::FakeReport report;
};

TEST_F(SetupTransaction, WhatReadsBackIsCommittedAndTheRunEndsOk) {
  stage_files(staging, false);
  run();
  EXPECT_TRUE(staging.stage_called);
  EXPECT_EQ(report.written, "OK\n");
  EXPECT_FALSE(staging.commits.empty());
  EXPECT_TRUE(std::all_of(staging.commits.begin(), staging.commits.end(), [](const std::string& c) {
    return c.starts_with("/Library/ODBC/odbcinst.ini: set [") ||
           c.starts_with("/Library/ODBC/odbc.ini: set [");
  }));
  EXPECT_TRUE(staging.finished);
}

// The driver manager said TRUE, but its copy lacks a value: no "OK".
TEST_F(SetupTransaction, AValueMissingFromTheCopyEndsWithItsLineAndCommitsNothing) {
  stage_files(staging, true);
  run();
  EXPECT_EQ(report.written, "Failed (The driver manager did not write [" +
                                std::string(expected::kUnicode) +
                                "] Setup in /Library/ODBC/odbcinst.ini)\n");
  EXPECT_EQ(staging.commits, std::vector<std::string>{});
}

TEST_F(SetupTransaction, AFailedStagingEndsTheRunBeforeAnyDriverManagerCall) {
  staging.stage_fails = true;
  run();
  EXPECT_EQ(report.written,
            "Failed (Cannot lock /Library/ODBC/.zephrane-odbc.lock: Permission denied)\n");
  EXPECT_EQ(odbc.calls, std::vector<std::string>{});
}

TEST(RemoveTransaction, AFailedStagingEndsTheRemovalBeforeAnyDriverManagerCall) {
  fakes::FakeAuthorization authorization;
  fakes::FakeOdbc odbc;
  fakes::FakeStaging staging;
  fakes::FakeReport report;
  staging.stage_fails = true;
  const installer::ArgumentVector arguments = Args{"zephrane-odbc-remove"}.vector();
  removal::run_remover(arguments, removal::read_command_line(arguments),
                       /*command_line_install=*/true, report, {authorization, odbc, staging});
  EXPECT_EQ(report.written,
            "Failed (Cannot lock /Library/ODBC/.zephrane-odbc.lock: Permission denied)\n");
  EXPECT_EQ(odbc.calls, std::vector<std::string>{});
  EXPECT_TRUE(staging.finished);
}

}  // namespace
