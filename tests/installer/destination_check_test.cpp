// The destination check that both the setup and the removal start with:
// which destinations are refused with which line, before the resolver is
// even asked where that can be told from the bytes, and what the run works
// with once it is resolved.
#include "installer/destination_check.h"

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_report.h"
#include "outcome/outcome_lines.h"

namespace {

using outcome::StageResult;

// What the scripted resolver answers, and what it was asked.
struct Answer {
  // Non-zero makes the resolver fail with this errno value before it writes anything into `out`; 0
  // makes it succeed with the fields below.
  int error = 0;
  std::string prefix;
  bool given = true;
  bool open = false;
  bool on_the_way = false;
};
// The resolver is a plain function without a context, so its script and its record live at
// namespace scope. A case has to set `answer` and clear `asked` before its call, or it would see
// what the previous one left.
Answer answer;
std::vector<std::string> asked;

// Records the spelling before it looks at the scripted error, so a failing resolution counts as
// asked too. That lets the refusal cases tell a path refused by the resolver from one refused on
// its bytes.
int scripted_resolve(std::string_view spelled, platform::ResolvedDestination& out) {
  asked.emplace_back(spelled);
  if (answer.error != 0) return answer.error;
  // `assign` reports whether the prefix fitted; the 885-byte one of the refusal cases has to fit
  // here, so that the refusal comes from the check and not from a full buffer.
  EXPECT_TRUE(out.prefix.assign(answer.prefix));
  out.given = answer.given;
  out.open_to_others = answer.open;
  out.owner = {502, 20};
  out.through_others = answer.on_the_way;
  return 0;
}

const std::string kTooLong(outcome::kDestinationTooLong);

TEST(DestinationCheck, RefusesWithOneLineNamingTheCause) {
  struct Case {
    const char* what;
    std::string spelled;
    Answer answer;
    std::string line;
    bool resolver_asked;
  };
  // Some literals are split after a hex escape because such an escape takes in every hex digit
  // that follows: \x9b2J in one piece would read 9b2 as one value. The two length cases are "/"
  // plus 884 letters, 885 bytes and one over the limit after resolving, and "/" plus 4095 letters,
  // 4096 bytes and refused without asking the resolver.
  const Case cases[] = {
      {"a newline",
       "/Users/mallory/evil.so\n#/../../..",
       {},
       "Failed (Cannot use /Users/mallory/evil.so\\x0a#/../../..: it holds a control character)\n",
       false},
      {"a tab",
       "/Vol\tumes",
       {},
       "Failed (Cannot use /Vol\\x09umes: it holds a control character)\n",
       false},
      {"DEL",
       std::string("/a\x7f"),
       {},
       "Failed (Cannot use /a\\x7f: it holds a control character)\n",
       false},
      {"a carriage return",
       "/a\r",
       {},
       "Failed (Cannot use /a\\x0d: it holds a control character)\n",
       false},
      {"an escape",
       "/a\x1b[2J",
       {},
       "Failed (Cannot use /a\\x1b[2J: it holds a control character)\n",
       false},
      {"missing",
       "/Volumes/Nowhere",
       {ENOENT, "", true, false},
       "Failed (Cannot use /Volumes/Nowhere: No such file or directory)\n",
       true},
      {"a file",
       "/etc/passwd",
       {ENOTDIR, "", true, false},
       "Failed (Cannot use /etc/passwd: Not a directory)\n",
       true},
      {"relative and missing",
       "relative/dir",
       {ENOENT, "", true, false},
       "Failed (Cannot use relative/dir: No such file or directory)\n",
       true},
      {"a loop",
       "/Users/mallory/loop",
       {ELOOP, "", true, false},
       "Failed (Cannot use /Users/mallory/loop: Too many levels of symbolic links)\n",
       true},
      {"deeper than a path",
       "/Users/mallory/L",
       {ENAMETOOLONG, "", true, false},
       "Failed (Cannot use /Users/mallory/L: File name too long)\n",
       true},
      {"no search right",
       "/Users/bob/x",
       {EACCES, "", true, false},
       "Failed (Cannot use /Users/bob/x: Permission denied)\n",
       true},
      // Bytes that are not printable UTF-8 are escaped; printable ones stay.
      {"an 8-bit CSI",
       "/V\x9b"
       "2J",
       {ENOENT, "", true, false},
       "Failed (Cannot use /V\\x9b2J: No such file or directory)\n",
       true},
      {"a C1 control in UTF-8",
       "/V\xc2\x9b",
       {ENOENT, "", true, false},
       "Failed (Cannot use /V\\xc2\\x9b: No such file or directory)\n",
       true},
      {"an overlong slash",
       "/V\xc0\xaf",
       {ENOENT, "", true, false},
       "Failed (Cannot use /V\\xc0\\xaf: No such file or directory)\n",
       true},
      {"a cut character",
       "/V\xe2\x82",
       {ENOENT, "", true, false},
       "Failed (Cannot use /V\\xe2\\x82: No such file or directory)\n",
       true},
      {"printable UTF-8 and a backslash",
       "/Volumes/Donn\xc3\xa9"
       "es \xe2\x82\xac\\x",
       {ENOENT, "", true, false},
       "Failed (Cannot use /Volumes/Donn\xc3\xa9"
       "es \xe2\x82\xac\\\\x: No such file or directory)\n",
       true},
      // Too long for the driver managers once resolved, or for a path as given.
      {"resolved too long",
       "/short",
       {0, "/" + std::string(884, 'd'), true, false},
       kTooLong,
       true},
      {"given too long", "/" + std::string(4095, 'd'), {}, kTooLong, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    answer = c.answer;
    asked.clear();
    fakes::FakeReport report;
    platform::ResolvedDestination resolved;
    // Both outputs start with a marker, so that a refusal which had already stored something would
    // show.
    ASSERT_TRUE(resolved.prefix.assign("untouched"));
    installer::Destination destination{true, "untouched", false};
    EXPECT_EQ(installer::check_destination({true, c.spelled}, report, scripted_resolve, resolved,
                                           destination),
              StageResult::failed);
    EXPECT_EQ(report.written, c.line);
    EXPECT_EQ(report.writes, 1);
    EXPECT_EQ(asked.size(), c.resolver_asked ? 1u : 0u);
    // This holds for the 885-byte case as well, where the resolver did succeed and filled its
    // `out`: the check may pass a result on only after the length has been accepted.
    EXPECT_EQ(resolved.prefix.view(), "untouched");
    EXPECT_EQ(destination.prefix, "untouched");
  }
}

TEST(DestinationCheck, TheRunWorksWithTheResolvedDestination) {
  struct Case {
    const char* what;
    installer::Destination spelled;
    Answer answer;
    bool given;
    std::string prefix;
    bool through_others;
  };
  // 883 letters, which the last case puts behind a "/": 884 bytes, the longest prefix accepted.
  const std::string longest(884 - 1, 'd');
  // An empty prefix stands for the root folder and comes in two kinds. "//" is the running system
  // itself and comes back as not given, while /Users/mallory/../.. reaches the same folder through
  // an account's folder and stays given, with `through_others` set, so later stages can tell them
  // apart.
  const Case cases[] = {
      {"no destination", {false, {}}, {}, false, "", false},
      {"a volume",
       {true, "/Volumes/Disk/"},
       {0, "/Volumes/Disk", true, false},
       true,
       "/Volumes/Disk",
       false},
      // ann's home is hers, and the resolved path shows it.
      {"relative", {true, "."}, {0, "/Users/ann", true, true}, true, "/Users/ann", false},
      {"the running system", {true, "//"}, {0, "", false, false}, false, "", false},
      {"the running system through an account's folder",
       {true, "/Users/mallory/../.."},
       {0, "", true, true, true},
       true,
       "",
       true},
      {"the longest stored whole",
       {true, "/x"},
       {0, "/" + longest, true, false},
       true,
       "/" + longest,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    answer = c.answer;
    asked.clear();
    fakes::FakeReport report;
    platform::ResolvedDestination resolved;
    installer::Destination destination{};
    EXPECT_EQ(
        installer::check_destination(c.spelled, report, scripted_resolve, resolved, destination),
        StageResult::succeeded);
    EXPECT_EQ(report.written, "");
    EXPECT_EQ(asked.size(), c.spelled.given ? 1u : 0u);
    EXPECT_EQ(destination.given, c.given);
    EXPECT_EQ(destination.prefix, c.prefix);
    EXPECT_EQ(destination.through_others, c.through_others);
    EXPECT_EQ(resolved.given, c.given);
    // The second operand is for the case without a destination, where the scripted answer is never
    // delivered.
    EXPECT_EQ(resolved.open_to_others, c.answer.open && c.spelled.given);
    // The view is into the one resolution the run keeps, not the answer's.
    if (!destination.prefix.empty()) {
      // Comparing addresses rather than text shows that `destination` borrows from `resolved`,
      // which therefore has to live as long as `destination` is used. An empty prefix needs no
      // storage and is left out.
      EXPECT_EQ(destination.prefix.data(), resolved.prefix.data());
    }
  }
}

// The limits the driver managers were measured with: the Unicode driver's
// Setup= value is the longest, 115 bytes after the prefix.
TEST(DestinationCheck, FitsWhatBothDriverManagersStoreWhole) {
  EXPECT_TRUE(installer::fits_driver_managers(""));
  // 884 + 115 = 999 bytes for the longest value still fits; one more byte of prefix makes it 1000,
  // which is refused below.
  EXPECT_TRUE(installer::fits_driver_managers(std::string(884, 'd')));
  EXPECT_FALSE(installer::fits_driver_managers(std::string(885, 'd')));
  EXPECT_FALSE(installer::fits_driver_managers(std::string(900, 'd')));
}

}  // namespace
