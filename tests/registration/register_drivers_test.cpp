/*
 * Checks how the ANSI and Unicode drivers are registered, first as bytes and then as calls. The
 * attribute list tests build lists directly and compare them with spelled-out bytes and sizes. The
 * fixture tests run the whole registration against a fake driver manager that records its calls
 * and a fake report that records the text written. What a run did is read back from those two
 * fakes, so a loop resets whichever of them must start empty for each pass.
 */
#include "registration/register_drivers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_odbc.h"
#include "fake_report.h"

namespace {

using outcome::StageResult;
using namespace std::string_literals;

// Uses EXPECT for the build because gtest's ASSERT cannot return from a function that yields a
// value. The result keeps embedded nulls, so its size counts them.
std::string list_of(const registration::DriverRow& driver, std::string_view prefix) {
  registration::AttributeList list;
  EXPECT_TRUE(registration::build_attribute_list(driver, prefix, list));
  return std::string(list.view());
}

// The s suffix keeps the embedded nulls; a plain literal would end at the first. One null ends
// each entry and a second closes the list: 30 + 87 + 103 = 220 bytes.
const std::string kAnsiPlain =
    "Halvoren Zephrane ODBC Driver\0"
    "Driver=/Library/ODBC/Halvoren Zephrane ODBC Driver.bundle/Contents/MacOS/zephodbc_r.so\0"
    "Setup=/Library/ODBC/Halvoren Zephrane ODBC Driver.bundle/Contents/MacOS/"
    "Halvoren Zephrane ODBC Driver\0\0"s;
// The prefix precedes both paths but not the driver name, so 13 characters add 26 bytes: 261 + 26
// = 287.
const std::string kUnicodeOnDisk =
    "Halvoren Zephrane ODBC Driver (Unicode)\0"
    "Driver=/Volumes/Disk/Library/ODBC/Halvoren Zephrane ODBC Driver (Unicode).bundle/Contents/"
    "MacOS/zephodbcu_r.so\0"
    "Setup=/Volumes/Disk/Library/ODBC/Halvoren Zephrane ODBC Driver (Unicode).bundle/Contents/"
    "MacOS/Halvoren Zephrane ODBC Driver (Unicode)\0\0"s;

TEST(AttributeList, HoldsTheExactBytes) {
  EXPECT_EQ(list_of(registration::kAnsiDriver, ""), kAnsiPlain);
  EXPECT_EQ(list_of(registration::kAnsiDriver, "").size(), 220u);
  // The Unicode name is 10 characters longer and occurs four times, and its library name has one
  // more letter: 220 + 40 + 1 = 261.
  EXPECT_EQ(list_of(registration::kUnicodeDriver, "").size(), 261u);
  EXPECT_EQ(list_of(registration::kUnicodeDriver, "/Volumes/Disk"), kUnicodeOnDisk);
}

TEST(AttributeList, GrowsByTwoBytesPerPrefixCharacter) {
  for (const std::size_t length : {1u, 13u, 500u, 1917u}) {
    const std::string prefix(length, 'p');
    EXPECT_EQ(list_of(registration::kAnsiDriver, prefix).size(), 220 + 2 * length);
    EXPECT_EQ(list_of(registration::kUnicodeDriver, prefix).size(), 261 + 2 * length);
  }
}

TEST(AttributeList, TakesPercentInThePrefixAsText) {
  const std::string list = list_of(registration::kAnsiDriver, "/Vol%s%d%n%%");
  // The leading null ties the match to the start of an entry. A prefix used as a format string
  // would not come through unchanged.
  EXPECT_NE(list.find("\0Driver=/Vol%s%d%n%%/Library/ODBC/Halvoren Zephrane ODBC Driver.bundle"s),
            std::string::npos);
  EXPECT_NE(list.find("\0Setup=/Vol%s%d%n%%/Library/ODBC/"s), std::string::npos);
  EXPECT_EQ(list.size(), 220u + 2 * 12);
}

TEST(AttributeList, RefusesAPrefixThatDoesNotFit) {
  registration::AttributeList list;
  EXPECT_FALSE(registration::build_attribute_list(registration::kUnicodeDriver,
                                                  std::string(1918, 'p'), list));
  // A refused build leaves no partial list behind. This one would need 261 + 2 * 1918 = 4097
  // bytes.
  EXPECT_EQ(list.size(), 0u);
}

class RegisterDrivers : public ::testing::Test {
 protected:
  registration::RegistrationResult run(bool given, std::string_view prefix) {
    return registration::register_drivers(given, prefix, report, odbc);
  }
  fakes::FakeReport report;
  fakes::FakeOdbc odbc;
};

TEST_F(RegisterDrivers, RegistersBothInTheModeTheDestinationSelects) {
  struct Case {
    bool given;
    std::string prefix;
    std::uint16_t mode;
  };
  for (const Case& c :
       {Case{false, "", platform::ODBC_SYSTEM_DSN}, Case{true, "", platform::ODBC_USER_DSN},
        Case{true, "/Volumes/Disk", platform::ODBC_USER_DSN}}) {
    // Clears the calls of the previous case. The report is kept, so the check after the loop
    // covers all three runs.
    odbc = {};
    const registration::RegistrationResult result = run(c.given, c.prefix);
    EXPECT_EQ(result.result, StageResult::succeeded);
    EXPECT_EQ(result.mode, c.mode);
    const std::string set_mode = "SQLSetConfigMode " + std::to_string(c.mode);
    // The mode is set again before the second installation, not just once per run. An empty prefix
    // that was given still selects the user mode.
    const std::vector<std::string> expected{
        set_mode, "SQLInstallDriverEx Halvoren Zephrane ODBC Driver request 2 out 4096 count 1",
        set_mode,
        "SQLInstallDriverEx Halvoren Zephrane ODBC Driver (Unicode) request 2 out 4096 count 1"};
    EXPECT_EQ(odbc.calls, expected);
    EXPECT_EQ(odbc.installed_attribute_lists[0], list_of(registration::kAnsiDriver, c.prefix));
    EXPECT_EQ(odbc.installed_attribute_lists[1], list_of(registration::kUnicodeDriver, c.prefix));
    EXPECT_EQ(odbc.lookups, std::vector<std::string>{"libodbcinst.so.2"});
  }
  EXPECT_EQ(report.writes, 0);
}

TEST_F(RegisterDrivers, LongestFittingPrefixStillRegisters) {
  EXPECT_EQ(run(true, std::string(1917, 'p')).result, StageResult::succeeded);
  // Index 1 is the Unicode list, the longer of the two, so it decides the limit: 261 + 2 * 1917 =
  // 4095.
  EXPECT_EQ(odbc.installed_attribute_lists[1].size(), 4095u);
  EXPECT_EQ(run(true, std::string(1918, 'p')).result, StageResult::failed);
  EXPECT_EQ(report.written, "Failed (Install destination path too long)\n");
}

TEST_F(RegisterDrivers, AbsentDriverManagerMakesNoInstallerCall) {
  odbc.present = false;
  EXPECT_EQ(run(false, "").result, StageResult::failed);
  EXPECT_EQ(report.written, "Failed (No ODBC Driver Manager found)\n");
  EXPECT_TRUE(odbc.calls.empty());
}

TEST_F(RegisterDrivers, RefusalOfTheAnsiDriverStopsBeforeTheUnicodeDriver) {
  odbc.refuse_install_number = 1;
  odbc.refusal_message = "Unable to find component name";
  EXPECT_EQ(run(false, "").result, StageResult::failed);
  EXPECT_EQ(report.written, "Failed (Unable to find component name)\n");
  // The fake records the list of a refused installation too, so one entry means the Unicode driver
  // was not tried.
  EXPECT_EQ(odbc.installed_attribute_lists.size(), 1u);
  EXPECT_EQ(odbc.calls.back(), "SQLInstallerError 1 max 255");
}

TEST_F(RegisterDrivers, ReportsTheMessageByteForByteEvenAtFullLength) {
  odbc.refuse_install_number = 2;
  odbc.refusal_message = "100% %s refused " + std::string(300, 'x');
  EXPECT_EQ(run(false, "").result, StageResult::failed);
  // The message is cut to 254 characters, one less than the 255 asked for. Its opening text takes
  // 16, which leaves 238 of the 300 x's.
  EXPECT_EQ(report.written, "Failed (100% %s refused " + std::string(254 - 16, 'x') + ")\n");
}

TEST_F(RegisterDrivers, RefusalWithoutAnErrorRecordStillSaysWhat) {
  odbc.refuse_install_number = 1;
  odbc.queue_error_record = false;
  EXPECT_EQ(run(false, "").result, StageResult::failed);
  EXPECT_EQ(report.written,
            "Failed (The driver manager refused the driver without giving a reason)\n");
}

// One count, set to 1 once: both installations get its room, and what the
// driver manager left there after the first is what the second finds.
TEST_F(RegisterDrivers, BothInstallationsShareOneUsageCountSetOnce) {
  odbc.count_left_in_room = 7;
  EXPECT_EQ(run(false, "").result, StageResult::succeeded);
  ASSERT_EQ(odbc.count_rooms.size(), 2u);
  EXPECT_NE(odbc.count_rooms[0].first, 0u);
  EXPECT_EQ(odbc.count_rooms[0].first, odbc.count_rooms[1].first);
  // The first installation sees the 1; the second sees the 7 left by the fake, which shows that
  // the count is not set again in between.
  EXPECT_EQ(odbc.count_rooms[0].second, 1u);
  EXPECT_EQ(odbc.count_rooms[1].second, 7u);
}

// A mode that cannot be set fails the driver it was set for; the Part's
// own line stays for a refused installation.
TEST_F(RegisterDrivers, EachFailedCallEndsTheStageWithOneLine) {
  const std::string lines[] = {
      "Failed (Cannot register the driver Halvoren Zephrane ODBC Driver: Invalid Config Mode)\n",
      "Failed (Invalid Config Mode)\n",
      "Failed (Cannot register the driver Halvoren Zephrane ODBC Driver (Unicode): Invalid Config "
      "Mode)\n",
      "Failed (Invalid Config Mode)\n",
  };
  // Calls 1 and 3 set the mode, 2 and 4 install, so the failing call's number less one picks its
  // line.
  for (std::size_t number = 1; number <= std::size(lines); ++number) {
    SCOPED_TRACE("call " + std::to_string(number));
    odbc = {};
    report = {};
    odbc.fail_call_number = number;
    odbc.failure_message = "Invalid Config Mode";

    EXPECT_EQ(run(false, "").result, StageResult::failed);

    EXPECT_EQ(report.written, lines[number - 1]);
    EXPECT_EQ(report.writes, 1);
    // The failed call is followed by just the one that fetches its error.
    ASSERT_EQ(odbc.calls.size(), number + 1);
    EXPECT_EQ(odbc.calls.back(), "SQLInstallerError 1 max 255");
    // A usage count is recorded only for an installation that succeeded: none if call 1 or 2
    // fails, the ANSI driver's if 3 or 4 does.
    EXPECT_EQ(odbc.usage_counts.size(), number <= 2 ? 0u : 1u);
  }
}

}  // namespace
