// The rights stage inside the whole run: what each answer of the platform
// makes of the run's ending, its outcome line and the reference's release.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "args.h"
#include "fake_authorization.h"
#include "fake_files.h"
#include "fake_migration_host.h"
#include "fake_odbc.h"
#include "fake_report.h"
#include "installer/run.h"
#include "outcome/outcome_lines.h"
#include "platform/fixed_buf.h"

namespace {

using platform::errAuthorizationDenied;
using platform::errAuthorizationSuccess;
using Strings = std::vector<std::string>;

// One run with its own set of fakes. A new one is made for each case, so recorded calls and unused
// answers cannot reach the next case.
struct Pass {
  fakes::FakeAuthorization authorization;
  fakes::FakeReport report;
  fakes::FakeOdbc odbc;
  fakes::FakeFiles files;
  fakes::FakeMigrationHost migration;

  // The destination is read straight from the arguments, without the resolver. The braces fill the
  // run's services by position; the ones after `files` keep their defaults.
  void go(const installer::ArgumentVector& arguments, bool command_line_install) {
    installer::run_installer(arguments, installer::destination_prefix(arguments),
                             command_line_install, report, {authorization, migration, odbc, files});
  }
};

struct Case {
  const char* name;
  Strings elements;
  bool command_line_install;
  // Taken in order: the first for the request "copy 2", the second for "copy 3", which follows
  // only a denial. Answers may be left over, as in the command-line install, which asks for
  // nothing.
  std::vector<platform::OSStatus> answers;
  Strings operations;
  // Empty when the work was handed to the started copy: the outcome line is then the copy's to
  // write.
  std::string written;
  platform::OSStatus execute_answer = errAuthorizationSuccess;
};

const std::string kTooLongPrefix(platform::kPathBufferSize, 'd');
const std::string kOk(outcome::kOk);
const std::string kRefused(outcome::kRightsRefused);
const std::string kTooLong(outcome::kDestinationTooLong);

// A denial followed by a grant starts a copy, so even a run without work gets to "execute" and
// writes nothing; with an empty vector there is no element 0 to start, so the same answers end in
// the refusal. A grant at "copy 2" needs no copy, and the run goes on by itself to OK. The
// over-long destination is refused before "create", although a grant is scripted.
const Case kCases[] = {
    {"no work, granted silently",
     {"setup", "-preinstall"},
     false,
     {errAuthorizationSuccess},
     {"create", "copy 2", "free 8"},
     kOk},
    {"no work, granted after asking",
     {"setup", "-preinstall"},
     false,
     {errAuthorizationDenied, errAuthorizationSuccess},
     {"create", "copy 2", "copy 3", "execute", "free 8"},
     ""},
    {"no work, refused",
     {"setup", "-preupgrade", "/"},
     false,
     {errAuthorizationDenied, errAuthorizationDenied},
     {"create", "copy 2", "copy 3"},
     kRefused},
    {"work, granted after asking",
     {"/opt/zephrane/bin/setup", "-postinstall", "/Volumes/Target"},
     false,
     {errAuthorizationDenied, errAuthorizationSuccess},
     {"create", "copy 2", "copy 3", "execute", "free 8"},
     ""},
    {"work, granted after asking, the copy cannot start",
     {"/opt/zephrane/bin/setup", "-postinstall", "/"},
     false,
     {errAuthorizationDenied, errAuthorizationSuccess},
     {"create", "copy 2", "copy 3", "execute"},
     kRefused,
     platform::errAuthorizationToolExecuteFailure},
    {"work, refused",
     {"setup", "-postinstall", "/"},
     false,
     {errAuthorizationDenied, errAuthorizationDenied},
     {"create", "copy 2", "copy 3"},
     kRefused},
    {"command-line install",
     {"setup", "-preinstall"},
     true,
     {errAuthorizationDenied, errAuthorizationDenied},
     {},
     kOk},
    {"empty vector, granted silently",
     {},
     false,
     {errAuthorizationSuccess},
     {"create", "copy 2", "free 8"},
     kOk},
    {"empty vector, granted after asking",
     {},
     false,
     {errAuthorizationDenied, errAuthorizationSuccess},
     {"create", "copy 2", "copy 3"},
     kRefused},
    {"destination too long",
     {"setup", "-postinstall", kTooLongPrefix},
     false,
     {errAuthorizationSuccess},
     {},
     kTooLong},
};

TEST(RightsInTheRun, EachAnswerEndsTheRunAsItShould) {
  for (const Case& c : kCases) {
    Pass run;
    run.authorization.answers = c.answers;
    run.authorization.execute_answer = c.execute_answer;
    const testing_args::Args elements(c.elements);
    run.go(elements.vector(), c.command_line_install);

    // The whole list is compared, so a missing "free" or an additional request fails the case as
    // well as a wrong order.
    EXPECT_EQ(run.authorization.operations(), c.operations) << c.name;
    EXPECT_EQ(run.report.written, c.written) << c.name;
    for (const auto* release : run.authorization.calls_of("free")) {
      EXPECT_EQ(release->reference, run.authorization.reference()) << c.name;
    }
    // Only the OK ending closes the stream; relaunched and refused leave it.
    EXPECT_EQ(run.report.closes, c.written == kOk ? 1 : 0) << c.name;
  }
}

// A handed-over or refused run touches nothing of the driver manager's: the
// copy does the work, or nobody does.
TEST(RightsInTheRun, NoWorkStageRunsUnlessTheRightsAreHeld) {
  for (const Case& c : kCases) {
    if (c.written == kOk) continue;
    Pass run;
    run.authorization.answers = c.answers;
    run.authorization.execute_answer = c.execute_answer;
    const testing_args::Args elements(c.elements);
    run.go(elements.vector(), c.command_line_install);
    EXPECT_TRUE(run.odbc.calls.empty()) << c.name;
    EXPECT_TRUE(run.odbc.lookups.empty()) << c.name;
    EXPECT_TRUE(run.files.chmods.empty()) << c.name;
    EXPECT_TRUE(run.migration.calls.empty()) << c.name;
  }
}

TEST(RightsInTheRun, TheCopyIsStartedWithThisRunsElements) {
  Pass run;
  run.authorization.answers = {errAuthorizationDenied, errAuthorizationSuccess};
  // Four elements, one more than mode and destination need, to show that the rest are handed on
  // unchanged and in order.
  const Strings given{"/opt/zephrane/bin/setup", "-postinstall", "/Volumes/Target", "-psn_0_1"};
  const testing_args::Args elements(given);
  run.go(elements.vector(), false);
  const auto starts = run.authorization.calls_of("execute");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0]->tool_path, given[0]);
  // Element 0 travels as the tool path and is left out here; repeated among the arguments it would
  // push the mode one place back for the copy.
  EXPECT_EQ(starts[0]->arguments, Strings(given.begin() + 1, given.end()));
  // The run asked for the right on the destination it was given.
  const auto copies = run.authorization.calls_of("copy");
  ASSERT_FALSE(copies.empty());
  // Prefix /Volumes/Target plus the fixed path of the file below it; with the prefix lost, the
  // right would be asked for the running system's own file.
  EXPECT_EQ(copies[0]->items.at(0).value, "/Volumes/Target/Library/ODBC/odbcinst.ini");
}

}  // namespace
