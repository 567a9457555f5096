// The records the system log gets: bounded, names escaped by the reports'
// rule, and the outcome line kept as the report stream got it.
#include "platform/system_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_report.h"
#include "fake_system_log.h"
#include "outcome/logged_report.h"

namespace {

using Strings = std::vector<std::string>;

// Escaped bytes become \x and two lower-case hex digits. A backslash is doubled, so a name that
// holds the text \x41 cannot be taken for an escaped byte. The C1 control is well-formed UTF-8 and
// is still escaped, both bytes of it, while the two bytes of an o with diaeresis pass unchanged.
TEST(LogRecord, NamesAreEscapedAsTheReportsEscapeThem) {
  struct Case {
    const char* what;
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"plain", "/Users/ann", "/Users/ann"},
      {"an escape sequence", "a\x1b[2Jb", "a\\x1b[2Jb"},
      {"a newline that would forge a record", "a\nstart: x", "a\\x0astart: x"},
      {"a backslash", "a\\x41", "a\\\\x41"},
      {"a C1 control",
       "a\xc2\x9b"
       "b",
       "a\\xc2\\x9bb"},
      {"a lone byte",
       "a\x9b"
       "b",
       "a\\x9bb"},
      {"well-formed UTF-8", "J\xc3\xb6rg", "J\xc3\xb6rg"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.what);
    platform::LogRecord record;
    record.text("x: ").name(each.name);
    EXPECT_EQ(std::string(record.view()), "x: " + each.shown);
  }
}

// The last number is the largest 32-bit unsigned value, which must not come out negative. The
// 3000-byte name overruns the record, which then ends in three dots, and text added after the cut
// is dropped.
TEST(LogRecord, NumbersAndACutRecordThatSaysSo) {
  platform::LogRecord numbers;
  numbers.number(0).text(" ").number(-42).text(" ").number(4294967295LL);
  EXPECT_EQ(std::string(numbers.view()), "0 -42 4294967295");

  platform::LogRecord record;
  record.text("start: ");
  const std::string long_name(3000, 'n');
  record.name(long_name).text(" never seen");
  const std::string seen(record.view());
  EXPECT_LT(seen.size(), platform::LogRecord::kLongestRecord);
  EXPECT_TRUE(seen.starts_with("start: nnn"));
  EXPECT_TRUE(seen.ends_with("n..."));
  EXPECT_EQ(seen.find("never seen"), std::string::npos);
}

// A failure line written in pieces reaches the report byte for byte and the
// log as one record.
TEST(LoggedReport, TheOutcomeLineGoesToBothAsOneRecord) {
  // The inner block destroys the LoggedReport before the checks. The report sees the three writes
  // as they came, while the log gets one record without the newline that ended the line.
  fakes::FakeReport report;
  fakes::FakeSystemLog log;
  {
    outcome::LoggedReport both(report, log);
    both.write("Failed (");
    both.write("Cannot use /x: No such file or directory");
    both.write(")\n");
    both.close_unless_standard_error();
  }
  EXPECT_EQ(report.written, "Failed (Cannot use /x: No such file or directory)\n");
  EXPECT_EQ(report.writes, 3);
  EXPECT_EQ(report.closes, 1);
  EXPECT_EQ(log.records, Strings{"outcome: Failed (Cannot use /x: No such file or directory)"});
}

// The newline closes the first record at once. The rest has none, so it is recorded when the
// LoggedReport is destroyed, and the report gets no newline added.
TEST(LoggedReport, ALineLeftOpenIsStillRecordedAtTheEnd) {
  fakes::FakeReport report;
  fakes::FakeSystemLog log;
  {
    outcome::LoggedReport both(report, log);
    both.write("OK\nFailed (half");
  }
  EXPECT_EQ(report.written, "OK\nFailed (half");
  EXPECT_EQ(log.records, (Strings{"outcome: OK", "outcome: Failed (half"}));
}

}  // namespace
