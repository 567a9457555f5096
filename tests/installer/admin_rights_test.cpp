/*
 * Pins down how admin rights are acquired, with fakes in place of the platform's authorization
 * calls and of the report. A test queues the answers to the successive requests, calls the
 * function under test, then checks the outcome, the returned reference, the recorded calls or the
 * text written. The expected course is a silent request first, one that may ask the user if that
 * is denied, and a started copy of the program if asking succeeded. Tests that loop over answers
 * or cases build fresh fakes for each pass, so that nothing recorded carries over.
 */
#include "installer/admin_rights.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "args.h"
#include "fake_authorization.h"
#include "fake_report.h"
#include "outcome/outcome_lines.h"
#include "platform/fixed_buf.h"

namespace {

using platform::errAuthorizationDenied;
using platform::errAuthorizationSuccess;
using Strings = std::vector<std::string>;
using testing_args::Args;

constexpr const char* kRightsPath = "/Library/ODBC/odbcinst.ini";

class AdminRights : public ::testing::Test {
 protected:
  installer::RightsResult acquire(const Strings& elements, std::string_view prefix = "",
                                  bool command_line_install = false) {
    const Args args(elements);
    return installer::acquire_admin_rights(args.vector(), prefix, command_line_install, report,
                                           authorization);
  }

  fakes::FakeReport report;
  fakes::FakeAuthorization authorization;
};

TEST_F(AdminRights, CommandLineInstallAsksNothing) {
  // Denials are queued so that a run which did ask would end in a refusal; proceed here can only
  // mean that the command line install skipped the requests.
  authorization.answers = {errAuthorizationDenied, errAuthorizationDenied};
  const installer::RightsResult result = acquire({"setup", "-postinstall", "/"}, "", true);
  EXPECT_EQ(result.outcome, installer::RightsOutcome::proceed);
  EXPECT_EQ(result.authorization, nullptr);
  EXPECT_TRUE(authorization.calls.empty());
  EXPECT_EQ(report.writes, 0);
}

TEST_F(AdminRights, GrantedSilentlyProceedsWithoutAskingTheUser) {
  authorization.answers = {errAuthorizationSuccess};
  const installer::RightsResult result = acquire({"setup", "-postinstall", "/"});
  EXPECT_EQ(result.outcome, installer::RightsOutcome::proceed);
  EXPECT_EQ(result.authorization, authorization.reference());
  // The number after copy matches the request's flags: extending rights is 2, and allowing
  // interaction adds 1. A lone "copy 2" therefore means that the user was not asked.
  EXPECT_EQ(authorization.operations(), (Strings{"create", "copy 2"}));
  EXPECT_EQ(report.writes, 0);
}

TEST_F(AdminRights, GrantedAfterAskingStartsOneCopyAndWritesNothing) {
  authorization.answers = {errAuthorizationDenied, errAuthorizationSuccess};
  const installer::RightsResult result =
      acquire({"/opt/bin/setup", "-postinstall", "/Volumes/Target", "-q"}, "/Volumes/Target");
  // relaunched tells the caller that a started copy carries the work on; this process writes
  // nothing, as the run's line is then left to the copy.
  EXPECT_EQ(result.outcome, installer::RightsOutcome::relaunched);
  EXPECT_EQ(result.authorization, authorization.reference());
  EXPECT_EQ(authorization.operations(), (Strings{"create", "copy 2", "copy 3", "execute"}));
  EXPECT_EQ(report.writes, 0);
}

TEST_F(AdminRights, RefusedBothTimesWritesTheRefusalLineOnly) {
  authorization.answers = {errAuthorizationDenied, platform::errAuthorizationCanceled};
  const installer::RightsResult result = acquire({"setup", "-postinstall", "/"});
  EXPECT_EQ(result.outcome, installer::RightsOutcome::refused);
  EXPECT_EQ(result.authorization, authorization.reference());
  EXPECT_EQ(authorization.operations(), (Strings{"create", "copy 2", "copy 3"}));
  // The literal fixes the text itself, where later tests compare with the shared constant and
  // would follow any change to it. It has 44 characters and the newline, hence 45.
  EXPECT_EQ(report.written, "Failed (Cannot acquire the right privileges)\n");
  EXPECT_EQ(report.written.size(), 45u);
  EXPECT_EQ(report.writes, 1);
}

// A grant that leads to no running copy is refused: otherwise nobody would
// write the run's line. Any result of the start but success counts.
TEST_F(AdminRights, ACopyThatCannotStartEndsWithTheRefusalLine) {
  for (const platform::OSStatus answer :
       {platform::errAuthorizationToolExecuteFailure, errAuthorizationDenied, platform::OSStatus{1},
        platform::OSStatus{-1}}) {
    fakes::FakeAuthorization fresh;
    // Denied then granted is the pair of answers that leads to a start, so execute_answer alone
    // decides the outcome here.
    fresh.answers = {errAuthorizationDenied, errAuthorizationSuccess};
    fresh.execute_answer = answer;
    fakes::FakeReport fresh_report;
    const Args args({"/opt/bin/setup", "-postinstall", "/"});
    const installer::RightsResult result =
        installer::acquire_admin_rights(args.vector(), "", false, fresh_report, fresh);
    EXPECT_EQ(result.outcome, installer::RightsOutcome::refused) << answer;
    EXPECT_EQ(result.authorization, fresh.reference()) << answer;
    EXPECT_EQ(fresh.operations(), (Strings{"create", "copy 2", "copy 3", "execute"})) << answer;
    EXPECT_EQ(fresh_report.written, outcome::kRightsRefused) << answer;
    EXPECT_EQ(fresh_report.writes, 1) << answer;
  }
}

// Any result but success is a refusal, whatever the platform meant by it.
TEST_F(AdminRights, OnlySuccessCountsAsGranted) {
  for (const platform::OSStatus answer :
       {errAuthorizationDenied, platform::errAuthorizationCanceled,
        platform::errAuthorizationInteractionNotAllowed, platform::OSStatus{1},
        platform::OSStatus{-1}}) {
    fakes::FakeAuthorization fresh;
    // Both requests get the same answer, so neither the silent one nor the one that may ask can
    // slip through by treating it as a grant.
    fresh.answers = {answer, answer};
    fakes::FakeReport fresh_report;
    const Args args({"setup"});
    const installer::RightsResult result =
        installer::acquire_admin_rights(args.vector(), "", false, fresh_report, fresh);
    EXPECT_EQ(result.outcome, installer::RightsOutcome::refused) << answer;
    EXPECT_EQ(fresh_report.written, outcome::kRightsRefused) << answer;
  }
}

TEST_F(AdminRights, CreatesAnEmptyReferenceWithNoRightsNoEnvironmentNoFlags) {
  authorization.answers = {errAuthorizationSuccess};
  (void)acquire({"setup"});
  const auto creates = authorization.calls_of("create");
  ASSERT_EQ(creates.size(), 1u);
  // A rights set is passed but holds no items, which is different from passing none; the admin
  // right is named only in the later copy requests.
  EXPECT_TRUE(creates[0]->rights_given);
  EXPECT_TRUE(creates[0]->items.empty());
  EXPECT_FALSE(creates[0]->environment_given);
  EXPECT_EQ(creates[0]->flags, platform::kAuthorizationFlagDefaults);
  EXPECT_TRUE(creates[0]->reference_was_empty);
}

// The creation's result is not examined: a call that leaves the reference
// empty still lets the requests decide, and they are made with that empty
// reference.
TEST_F(AdminRights, ACreationThatFillsNothingStillAsks) {
  authorization.create_fills_reference = false;
  authorization.answers = {errAuthorizationDenied, errAuthorizationDenied};
  const installer::RightsResult result = acquire({"setup"});
  EXPECT_EQ(result.outcome, installer::RightsOutcome::refused);
  EXPECT_EQ(result.authorization, nullptr);
  for (const auto* copy : authorization.calls_of("copy")) EXPECT_EQ(copy->reference, nullptr);
}

TEST_F(AdminRights, BothRequestsAskForTheSameAdminRightOnTheSameReference) {
  authorization.answers = {errAuthorizationDenied, errAuthorizationDenied};
  (void)acquire({"setup"});
  const auto copies = authorization.calls_of("copy");
  ASSERT_EQ(copies.size(), 2u);
  // The first request may only extend rights silently; the second adds leave to interact.
  // Everything else must match, so that the user is asked for exactly what was denied before.
  EXPECT_EQ(copies[0]->flags, platform::kAuthorizationFlagExtendRights);
  EXPECT_EQ(copies[1]->flags, platform::kAuthorizationFlagExtendRights |
                                  platform::kAuthorizationFlagInteractionAllowed);
  for (const auto* copy : copies) {
    EXPECT_EQ(copy->reference, authorization.reference());
    EXPECT_FALSE(copy->environment_given);
    EXPECT_FALSE(copy->authorized_rights_asked);
    ASSERT_EQ(copy->items.size(), 1u);
    EXPECT_EQ(copy->items[0].name, "system.privilege.admin");
    EXPECT_EQ(copy->items[0].value, kRightsPath);
    EXPECT_EQ(copy->items[0].flags, 0u);
  }
}

// prefix only borrows its characters, so a string built for a case must outlive the table, as
// longest does. length leaves out the terminating null.
struct RightsPathCase {
  const char* prefix;
  std::string value;
  std::size_t length;
};

TEST_F(AdminRights, RightsItemIsThePrefixFollowedByTheFixedPath) {
  // The longest prefix that still fits: the buffer also needs 26 bytes for the fixed path and one
  // for the null. A buffer of 100 bytes, for example, would allow 100 - 1 - 26 = 73.
  const std::string longest(platform::kPathBufferSize - 1 - std::strlen(kRightsPath), 'd');
  // The prefix is joined as it stands, with no slash added or removed: "/Volumes/Target" gives 15
  // + 26 = 41, and its form with a trailing slash gives 42 and keeps the double slash.
  const RightsPathCase cases[] = {
      {"", kRightsPath, 26},
      {"/Volumes/Target", std::string("/Volumes/Target") + kRightsPath, 41},
      {"/Volumes/Target/", std::string("/Volumes/Target//Library/ODBC/odbcinst.ini"), 42},
      {"relative", std::string("relative") + kRightsPath, 34},
      {"-postinstall", std::string("-postinstall") + kRightsPath, 38},
      {longest.c_str(), longest + kRightsPath, platform::kPathBufferSize - 1},
  };
  for (const RightsPathCase& c : cases) {
    fakes::FakeAuthorization fresh;
    fakes::FakeReport fresh_report;
    const Args args({"setup"});
    (void)installer::acquire_admin_rights(args.vector(), c.prefix, false, fresh_report, fresh);
    const auto copies = fresh.calls_of("copy");
    ASSERT_EQ(copies.size(), 2u) << c.prefix;
    for (const auto* copy : copies) {
      ASSERT_EQ(copy->items.size(), 1u);
      EXPECT_EQ(copy->items[0].value, c.value) << c.prefix;
      EXPECT_EQ(copy->items[0].value_length, c.length) << c.prefix;
      EXPECT_TRUE(copy->items[0].value_ends_at_length) << c.prefix;
    }
  }
}

// One byte more than the path buffer holds: nothing is asked, and the run
// is told to stop with a line of its own rather than a refusal.
TEST_F(AdminRights, PrefixTooLongForThePathBufferAsksNothing) {
  // Here the null no longer fits: with a 100-byte buffer, 74 + 26 would fill all 100.
  const std::string prefix(platform::kPathBufferSize - std::strlen(kRightsPath), 'd');
  // With a success queued, a request would have ended in proceed, so the refusal must come from
  // the length check.
  authorization.answers = {errAuthorizationSuccess};
  const installer::RightsResult result = acquire({"setup", "-postinstall", prefix}, prefix);
  EXPECT_EQ(result.outcome, installer::RightsOutcome::refused);
  EXPECT_EQ(result.authorization, nullptr);
  EXPECT_TRUE(authorization.calls.empty());
  EXPECT_EQ(report.written, outcome::kDestinationTooLong);
}

TEST_F(AdminRights, CopyGetsElementZeroAndTheOtherElementsUnchangedInOrder) {
  // The vectors cover a program name alone, an empty element, a repeated one, spaces, a lone "--"
  // and bytes outside ASCII; none may be dropped, split, merged or reordered on the way to the
  // copy.
  const std::vector<Strings> vectors = {
      {"/opt/zephrane/bin/zephrane-odbc-setup"},
      {"setup", "-postinstall", "/"},
      {"./setup", "-preinstall", "", "-postupgrade", "-postupgrade"},
      {"/a b/setup", "two words", "--", "-n", "/Volumes/T/", "caf\xc3\xa9"},
  };
  for (const Strings& elements : vectors) {
    fakes::FakeAuthorization fresh;
    fresh.answers = {errAuthorizationDenied, errAuthorizationSuccess};
    fakes::FakeReport fresh_report;
    const Args args(elements);
    (void)installer::acquire_admin_rights(args.vector(), "", false, fresh_report, fresh);
    const auto starts = fresh.calls_of("execute");
    ASSERT_EQ(starts.size(), 1u) << elements[0];
    EXPECT_EQ(starts[0]->reference, fresh.reference());
    EXPECT_EQ(starts[0]->tool_path, elements[0]);
    EXPECT_EQ(starts[0]->flags, platform::kAuthorizationFlagDefaults);
    // Element zero travels as the tool path, so the arguments start at the second element; a
    // program name alone gives an empty list.
    EXPECT_EQ(starts[0]->arguments, Strings(elements.begin() + 1, elements.end()));
    EXPECT_FALSE(starts[0]->pipe_asked);
  }
}

// An empty vector names no program: the requests are made as ever, but a
// grant after asking starts nothing, which is refused like a copy that
// cannot start.
TEST_F(AdminRights, EmptyArgumentVector) {
  struct Case {
    std::vector<platform::OSStatus> answers;
    installer::RightsOutcome outcome;
    Strings operations;
    std::string written;
  };
  // A silent grant still proceeds with no elements, because nothing has to be started. The second
  // row grants after asking, and its operations end without "execute" since there is no program to
  // name.
  const Case cases[] = {
      {{errAuthorizationSuccess}, installer::RightsOutcome::proceed, {"create", "copy 2"}, ""},
      {{errAuthorizationDenied, errAuthorizationSuccess},
       installer::RightsOutcome::refused,
       {"create", "copy 2", "copy 3"},
       std::string(outcome::kRightsRefused)},
      {{errAuthorizationDenied, errAuthorizationDenied},
       installer::RightsOutcome::refused,
       {"create", "copy 2", "copy 3"},
       std::string(outcome::kRightsRefused)},
  };
  for (const Case& c : cases) {
    fakes::FakeAuthorization fresh;
    fresh.answers = c.answers;
    fakes::FakeReport fresh_report;
    char* const no_elements[] = {nullptr};
    const installer::RightsResult result =
        installer::acquire_admin_rights({0, no_elements}, "", false, fresh_report, fresh);
    EXPECT_EQ(result.outcome, c.outcome);
    EXPECT_EQ(fresh.operations(), c.operations);
    EXPECT_EQ(fresh_report.written, c.written);
  }
}

}  // namespace
