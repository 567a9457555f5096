// inifile as scripts see it: a table of command lines and files with the
// output, the status and the file each leaves; then the failures that need
// a setting of their own (a folder that takes no file, a full file system, a
// lock that is never given up), each with its message and an unchanged file.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "inifile/inifile.h"
#include "tool_runner.h"
#include "writer_test_support.h"

namespace {

using tool_test::Input;
using tool_test::Result;
using tool_test::run_tool;
using writer_test::list_dir;
using writer_test::read_file;
using writer_test::ScratchDir;
using writer_test::write_file;

// Runs the inifile tool as a separate command and compares its output, messages, exit status and
// the folder it worked in with what is expected. Most of this is one table: cases() builds the
// rows, and a single parameterised test plants FILE, runs the command line and checks the result,
// filling in the real path where a row has a placeholder. The failures that need a prepared
// folder, file system or lock share a fixture whose helper tries the same change and reports what
// differs as text. Expected texts and limits come partly from constants of the library's header,
// so both must agree.
const std::string kOdbc =
    "[ODBC Data Sources]\n"
    "Sales = PostgreSQL Unicode\n"
    "\n"
    "; the reporting database\n"
    "[Sales]\n"
    "Driver = PostgreSQL Unicode ; the packaged one\n"
    "Server=db1\n"
    "Port = 5432\n"
    "\n"
    "[Empty]\n";

// The longest line that reads whole. The expected messages spell it out as 2047, so a new
// INI_LINE_SIZE means changing those texts as well.
constexpr size_t kLimit = INI_LINE_SIZE - 1;
// Longer than the limit on its own, so a line holding it is cut whatever key stands before it.
const std::string kCutValue(3000, 'v');
// A key line of exactly the limit, which reads whole, and one a byte longer.
const std::string kFullLine = "full = " + std::string(kLimit - 7, 'f');
// "long = " takes 7 bytes and the value kLimit - 6 = 2041, which makes 2048, one more than the
// limit.
const std::string kLongLine = "long = " + std::string(kLimit - 6, 'l');
// The cut line is the fourth, which is the number the message in GetCutValueIsRefusedNamingTheLine
// gives. This must stay below the two lines it joins, because objects in one file are initialised
// in the order they are defined.
const std::string kLong = "[s]\nshort = 1\n" + kFullLine + "\n" + kLongLine + "\n";

const std::string kLintable =
    "top = 1\n"            // 1: before any section
    "[a]\n"                // 2
    "k = 1\n"              // 3
    "K = 2\n"              // 4: again, case ignored
    "no separator here\n"  // 5: bare value
    ";" +
    std::string(3000, 'c') +  // 6: long comment
    "\n[A]\n"                 // 7: section again
    "k = 3\n";                // 8: a key of the second [a], not again

// The tail of the message for a key or value that the format cannot hold. It starts with the colon
// because rows put it straight after "cannot set KEY in [SECTION]".
const std::string kRefused =
    ": refused: the file could not hold it so that it reads back as given (see inifile(1), "
    "RESTRICTIONS)\n";
// Follows the message of a wrong command line, with status 2. LintRefusesAPipe also ends with
// status 2 but goes without this hint, as its command line is well formed.
const std::string kUsageHint = "Try 'inifile --help'.\n";

// What stands at FILE before the call.
enum class Plant { file, missing, link, folder };

// One row of the table. Rows fill the fields by position, so a field added or moved here has to be
// added or moved in every row.
struct Case {
  // Becomes the last part of the gtest name, so it must be unique in the table and made of
  // letters, digits and underscores.
  const char* name;
  Plant plant;
  std::string before;             // FILE's bytes (or the link's target's)
  // Only an argument that is exactly "FILE" is replaced; the word inside a longer argument stays
  // as it is.
  std::vector<std::string> args;  // "FILE" stands for FILE's path
  Input input;                    // standard input, when used, holds `before`
  // Compared byte for byte. Output with NULs needs the std::string constructor that takes a
  // length, since a plain literal would end at the first NUL: "5432\0" is given as 5 bytes.
  std::string out;
  std::string err;  // "%F" stands for FILE's path, in `out` too
  // In these rows 0 is success, 1 is something not found, a failed change or a lint finding, 2 is
  // a call the tool cannot carry out as given, and 3 is a value that was cut.
  int status;
  // An empty pair of braces means no change is expected, while "" would mean a file that exists
  // and is empty. DelOfAMissingKeyIsNoError does set it, because the trailing blanks go even when
  // there is no key to delete.
  std::optional<std::string> after;  // none: as before
};

// gtest finds this through the type's namespace, so it must stay in the same one as Case. Without
// it a failure would print the raw bytes of the row.
void PrintTo(const Case& row, std::ostream* out) { *out << row.name; }

// Builds the rows in groups by command. Where a long value is listed, the expected length is what
// the key leaves of the limit: "long = " uses 7 of the 2047 bytes, so 2040 of the 3000 are
// printed. In ListNulSeparated the section without keys still gives three fields, "e" and two
// empty ones, so that a script can read the output in threes: 4 bytes for it and 6 for s, k and v
// make 10.
std::vector<Case> cases() {
  // Short names for the two commonest settings, which keep the simple rows on one line.
  const Plant F = Plant::file;
  const Input N = Input::none;
  return {
      // get
      {"GetPrintsTheValue", F, kOdbc, {"get", "FILE", "Sales", "Server"}, N, "db1\n", "", 0, {}},
      {"GetIgnoresCaseAndTheComment",
       F,
       kOdbc,
       {"get", "FILE", "sales", "DRIVER"},
       N,
       "PostgreSQL Unicode\n",
       "",
       0,
       {}},
      {"GetNulEndsTheValue",
       F,
       kOdbc,
       {"--null", "get", "FILE", "Sales", "Port"},
       N,
       std::string("5432\0", 5),
       "",
       0,
       {}},
      {"GetOptionAfterTheCommand",
       F,
       kOdbc,
       {"get", "-z", "FILE", "Sales", "Port"},
       N,
       std::string("5432\0", 5),
       "",
       0,
       {}},
      {"GetMissingKeyIsStatusOne",
       F,
       kOdbc,
       {"get", "FILE", "Sales", "Database"},
       N,
       "",
       "",
       1,
       {}},
      {"GetMissingSectionIsStatusOne",
       F,
       kOdbc,
       {"get", "FILE", "Nowhere", "Server"},
       N,
       "",
       "",
       1,
       {}},
      {"GetKeyOfAnotherSectionIsNotFound",
       F,
       kOdbc,
       {"get", "FILE", "Empty", "Server"},
       N,
       "",
       "",
       1,
       {}},
      {"GetMissingFileSaysSo",
       Plant::missing,
       "",
       {"get", "FILE", "Sales", "Server"},
       N,
       "",
       "inifile: %F: No such file or directory\n",
       1,
       {}},
      {"GetOfAFolderSaysSo",
       Plant::folder,
       "",
       {"get", "FILE", "Sales", "Server"},
       N,
       "",
       "inifile: %F: Is a directory\n",
       1,
       {}},
      {"GetFromAPipe", F, kOdbc, {"get", "-", "Sales", "Server"}, Input::pipe, "db1\n", "", 0, {}},
      {"GetFromARedirectedFile",
       F,
       kOdbc,
       {"get", "-", "Sales", "Server"},
       Input::file,
       "db1\n",
       "",
       0,
       {}},
      {"GetReadsTheFirstOfTwoSections",
       F,
       "[s]\nk = 1\n[s]\nk = 2\n",
       {"get", "FILE", "s", "k"},
       N,
       "1\n",
       "",
       0,
       {}},
      {"GetLineOfExactlyTheLimitIsWhole",
       F,
       kLong,
       {"get", "FILE", "s", "full"},
       N,
       std::string(kLimit - 7, 'f') + "\n",
       "",
       0,
       {}},
      {"GetCutValueIsRefusedNamingTheLine",
       F,
       kLong,
       {"get", "FILE", "s", "long"},
       N,
       "",
       "inifile: %F:4: the value of long in [s] is cut: its line is longer than 2047 bytes\n",
       3,
       {}},
      {"GetCutValueFromAPipeNamesTheKey",
       F,
       kLong,
       {"get", "-", "s", "long"},
       Input::pipe,
       "",
       "inifile: (standard input): the value of long in [s] is cut: its line is longer than 2047 "
       "bytes\n",
       3,
       {}},
      {"GetEndOfOptions", F, kOdbc, {"get", "--", "FILE", "Sales", "Port"}, N, "5432\n", "", 0, {}},

      // set
      {"SetReplacesKeepingSpacingAndComment",
       F,
       kOdbc,
       {"set", "FILE", "Sales", "Driver", "Pg"},
       N,
       "",
       "",
       0,
       "[ODBC Data Sources]\nSales = PostgreSQL Unicode\n\n; the reporting database\n[Sales]\n"
       "Driver = Pg ; the packaged one\nServer=db1\nPort = 5432\n\n[Empty]\n"},
      {"SetAddsAtTheEndOfTheSectionAndTidiesIt",
       F,
       kOdbc,
       {"set", "FILE", "Sales", "Database", "sales"},
       N,
       "",
       "",
       0,
       "[ODBC Data Sources]\nSales = PostgreSQL Unicode\n\n; the reporting database\n[Sales]\n"
       "Driver = PostgreSQL Unicode ; the packaged one\nServer=db1\nPort = 5432\nDatabase = "
       "sales\n\n[Empty]\n"},
      {"SetAddsASectionAtTheEnd",
       F,
       kOdbc,
       {"set", "FILE", "Stock", "Server", "db2"},
       N,
       "",
       "",
       0,
       kOdbc + "\n[Stock]\nServer = db2\n"},
      {"SetCreatesAMissingFile",
       Plant::missing,
       "",
       {"set", "FILE", "Sales", "Server", "db1"},
       N,
       "",
       "",
       0,
       "[Sales]\nServer = db1\n"},
      {"SetQuotesAValueWithASemicolon",
       F,
       "[s]\nk = 1\n",
       {"set", "FILE", "s", "k", "a;b"},
       N,
       "",
       "",
       0,
       "[s]\nk = \"a;b\"\n"},
      {"SetValueThatLooksLikeAnOption",
       F,
       "[s]\nk = 1\n",
       {"set", "FILE", "s", "k", "-1"},
       N,
       "",
       "",
       0,
       "[s]\nk = -1\n"},
      {"SetTurnsCrLfIntoLf",
       F,
       "[s]\r\nk = 1\r\nj = 2  \r\n",
       {"set", "FILE", "s", "k", "3"},
       N,
       "",
       "",
       0,
       "[s]\nk = 3\nj = 2\n"},
      {"SetRefusesAKeyWithEquals",
       F,
       kOdbc,
       {"set", "FILE", "Sales", "a=b", "1"},
       N,
       "",
       "inifile: %F: cannot set a=b in [Sales]" + kRefused,
       1,
       {}},
      {"SetRefusesAValueWithANewline",
       F,
       kOdbc,
       {"set", "FILE", "Sales", "Port", "1\n[Evil]"},
       N,
       "",
       "inifile: %F: cannot set Port in [Sales]" + kRefused,
       1,
       {}},
      {"SetRefusesALink",
       Plant::link,
       kOdbc,
       {"set", "FILE", "Sales", "Port", "1"},
       N,
       "",
       "inifile: %F: is a symbolic link, which is never followed; name the file itself\n",
       1,
       {}},
      {"SetRefusesAFolder",
       Plant::folder,
       "",
       {"set", "FILE", "Sales", "Port", "1"},
       N,
       "",
       "inifile: %F: cannot set Port in [Sales]: Is a directory\n",
       1,
       {}},

      // del and del-section
      {"DelDeletesTheKey",
       F,
       kOdbc,
       {"del", "FILE", "Sales", "server"},
       N,
       "",
       "",
       0,
       "[ODBC Data Sources]\nSales = PostgreSQL Unicode\n\n; the reporting database\n[Sales]\n"
       "Driver = PostgreSQL Unicode ; the packaged one\nPort = 5432\n\n[Empty]\n"},
      {"DelOfAMissingKeyIsNoError",
       F,
       "[s]\nk = 1   \n",
       {"del", "FILE", "s", "j"},
       N,
       "",
       "",
       0,
       "[s]\nk = 1\n"},
      {"DelOfAMissingFileCreatesNothing",
       Plant::missing,
       "",
       {"del", "FILE", "s", "k"},
       N,
       "",
       "inifile: %F: No such file or directory, so there is nothing to delete\n",
       1,
       {}},
      {"DelSectionRemovesEveryOne",
       F,
       "[a]\nk = 1\n[b]\nk = 2\n[A]\nk = 3\n",
       {"del-section", "FILE", "a"},
       N,
       "",
       "",
       0,
       "[b]\nk = 2\n"},
      {"DelSectionKeepsTheDataSourceLine",
       F,
       kOdbc,
       {"del-section", "FILE", "Sales"},
       N,
       "",
       "",
       0,
       "[ODBC Data Sources]\nSales = PostgreSQL Unicode\n\n; the reporting database\n[Empty]\n"},
      {"DelSectionOfAMissingFileCreatesNothing",
       Plant::missing,
       "",
       {"del-section", "FILE", "s"},
       N,
       "",
       "inifile: %F: No such file or directory, so there is nothing to delete\n",
       1,
       {}},

      // sections, keys, list
      {"SectionsInFileOrder",
       F,
       kOdbc + "[Sales]\n",
       {"sections", "FILE"},
       N,
       "ODBC Data Sources\nSales\nEmpty\nSales\n",
       "",
       0,
       {}},
      {"SectionsNulSeparated",
       F,
       kOdbc,
       {"-z", "sections", "FILE"},
       N,
       std::string("ODBC Data Sources\0Sales\0Empty\0", 30),
       "",
       0,
       {}},
      {"SectionsOfAnEmptyFile", F, "", {"sections", "FILE"}, N, "", "", 0, {}},
      {"KeysOfTheFirstSection",
       F,
       kOdbc + "[Sales]\nUser = u\n",
       {"keys", "FILE", "Sales"},
       N,
       "Driver\nServer\nPort\n",
       "",
       0,
       {}},
      {"KeysOfAnEmptySection", F, kOdbc, {"keys", "FILE", "Empty"}, N, "", "", 0, {}},
      {"KeysOfAMissingSection", F, kOdbc, {"keys", "FILE", "Nowhere"}, N, "", "", 1, {}},
      {"ListEveryEntry",
       F,
       "top = 0\n" + kOdbc + "bare\n",
       {"list", "FILE"},
       N,
       "\ttop\t0\nODBC Data Sources\tSales\tPostgreSQL Unicode\nSales\tDriver\tPostgreSQL Unicode\n"
       "Sales\tServer\tdb1\nSales\tPort\t5432\nEmpty\n",
       "",
       0,
       {}},
      {"ListNulSeparated",
       F,
       "[e]\n[s]\nk = v\n",
       {"--null", "list", "FILE"},
       N,
       std::string("e\0\0\0s\0k\0v\0", 10),
       "",
       0,
       {}},
      {"ListFromAPipe", F, "[s]\nk = v\n", {"list", "-"}, Input::pipe, "s\tk\tv\n", "", 0, {}},
      {"ListSaysWhichValueIsCut",
       F,
       "[s]\nlong = " + kCutValue + "\nk = v\n",
       {"list", "FILE"},
       N,
       "s\tlong\t" + std::string(kLimit - 7, 'v') + "\ns\tk\tv\n",
       "inifile: %F:2: the value of long in [s] is cut: its line is longer than 2047 bytes\n",
       3,
       {}},

      // lint
      {"LintFindsNothingInATidyFile", F, kOdbc, {"lint", "FILE"}, N, "", "", 0, {}},
      {"LintNumbersEachFinding",
       F,
       kLintable,
       {"lint", "FILE"},
       N,
       "%F:1: key top before the first section: lookups never reach it\n"
       "%F:4: key K again in [a], first at line 3: lookups read only the first\n"
       "%F:5: neither a header nor key = value: the reader skips it\n"
       "%F:6: line longer than 2047 bytes: the reader keeps only its first 2047\n"
       "%F:7: section [A] again, first at line 2: lookups read only the first\n",
       "",
       1,
       {}},
      {"LintNamesALongLastLineWithoutNewline",
       F,
       "[s]\nk = " + kCutValue,
       {"lint", "FILE"},
       N,
       "%F:2: line longer than 2047 bytes: the reader keeps only its first 2047\n",
       "",
       1,
       {}},
      {"LintOfARedirectedFile",
       F,
       "[s]\nbare\n",
       {"lint", "-"},
       Input::file,
       "(standard input):2: neither a header nor key = value: the reader skips it\n",
       "",
       1,
       {}},
      {"LintRefusesAPipe",
       F,
       "[s]\nbare\n",
       {"lint", "-"},
       Input::pipe,
       "",
       "inifile: (standard input): lint reads its input twice to number the lines, so it needs a "
       "file, not a pipe\n",
       2,
       {}},

      // usage
      {"NoCommand", F, kOdbc, {}, N, "", "inifile: no command given\n" + kUsageHint, 2, {}},
      {"UnknownCommand",
       F,
       kOdbc,
       {"put", "FILE"},
       N,
       "",
       "inifile: unknown command 'put'\n" + kUsageHint,
       2,
       {}},
      {"UnknownOption",
       F,
       kOdbc,
       {"--all", "list", "FILE"},
       N,
       "",
       "inifile: unknown option '--all'\n" + kUsageHint,
       2,
       {}},
      {"TooFewArguments",
       F,
       kOdbc,
       {"get", "FILE", "Sales"},
       N,
       "",
       "inifile: usage: inifile get FILE SECTION KEY\n" + kUsageHint,
       2,
       {}},
      {"TooManyArguments",
       F,
       kOdbc,
       {"set", "FILE", "Sales", "Port", "1", "2"},
       N,
       "",
       "inifile: usage: inifile set FILE SECTION KEY VALUE\n" + kUsageHint,
       2,
       {}},
      {"WriteToStandardInput",
       F,
       kOdbc,
       {"set", "-", "Sales", "Port", "1"},
       Input::pipe,
       "",
       "inifile: set changes a file in place, so FILE cannot be standard input\n" + kUsageHint,
       2,
       {}},
      {"NullWithAChange",
       F,
       kOdbc,
       {"--null", "del", "FILE", "Sales", "Port"},
       N,
       "",
       "inifile: del prints no fields, so --null does not apply to it\n" + kUsageHint,
       2,
       {}},
      {"NullWithLint",
       F,
       kLintable,
       {"--null", "lint", "FILE"},
       N,
       "",
       "inifile: lint prints no fields, so --null does not apply to it\n" + kUsageHint,
       2,
       {}},
      {"Version", F, kOdbc, {"--version"}, N, "inifile " INIFILE_TOOL_VERSION "\n", "", 0, {}},
  };
}

// Works on its own copy of the text, so the row keeps its placeholders.
std::string with_path(std::string text, const std::string& path) {
  // The search goes on behind the inserted path, so a path that itself holds "%F" is not expanded
  // again and the loop ends. The lint rows need the loop, with one placeholder on each expected
  // line.
  for (size_t at = 0; (at = text.find("%F", at)) != std::string::npos; at += path.size()) {
    text.replace(at, 2, path);
  }
  return text;
}

class ToolCase : public ::testing::TestWithParam<Case> {};

// The order matters: plant, describe the folder, run, compare. A row that expects new content is
// checked against that content, and any other row against the description taken before the run.
TEST_P(ToolCase, PrintsExitsAndLeavesTheFileAsExpected) {
  const Case& row = GetParam();
  // The runner gets a folder of its own, so that nothing it puts there shows up when the folder of
  // FILE is listed.
  ScratchDir dir, io;
  const std::string path = dir.file("odbc.ini");
  switch (row.plant) {
    case Plant::file: write_file(path, row.before); break;
    case Plant::link:
      write_file(dir.file("target.ini"), row.before);
      // The link's text is relative and is resolved from the folder the link stands in, so it
      // leads to the target.ini written beside it.
      ASSERT_EQ(symlink("target.ini", path.c_str()), 0);
      break;
    case Plant::folder: ASSERT_EQ(mkdir(path.c_str(), 0755), 0); break;
    case Plant::missing: break;
  }
  // Taken after planting, so the planted file, link or folder counts as part of the state that
  // must not change.
  const std::string folder_before = writer_test::describe_folder(dir.path());
  std::vector<std::string> args;
  // The real path is known only now, as each run has its own scratch folder.
  for (const std::string& arg : row.args) args.push_back(arg == "FILE" ? path : arg);

  const Result result = run_tool(args, row.input, row.before, io.path());

  // Standard output needs the path filled in as well, because lint prints its findings there and
  // starts them with the file's path.
  EXPECT_EQ(result.out, with_path(row.out, path));
  EXPECT_EQ(result.err, with_path(row.err, path));
  EXPECT_EQ(result.status, row.status);
  if (row.after) {
    EXPECT_EQ(read_file(path), *row.after);
    // FILE must be alone in the folder, which catches a temporary file left by the writer. A row
    // with Plant::link cannot set `after`, since target.ini would be in this list too.
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"odbc.ini"}) << "left beside the file";
  } else {
    EXPECT_EQ(writer_test::describe_folder(dir.path()), folder_before) << "the folder changed";
  }
}

// Each row becomes a test of its own, named after its `name`, so one row can be picked with a
// gtest filter.
INSTANTIATE_TEST_SUITE_P(Table, ToolCase, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ToolHelp, NamesEveryCommandOnStandardOutput) {
  ScratchDir io;
  const Result result = run_tool({"--help"}, Input::none, "", io.path());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // The newline ends each usage line in the search text, so an argument added behind it in the
  // help makes the test fail. "--null" has none and may stand anywhere in the text.
  for (const char* line : {"inifile get FILE SECTION KEY\n", "inifile set FILE SECTION KEY VALUE\n",
                           "inifile del FILE SECTION KEY\n", "inifile del-section FILE SECTION\n",
                           "inifile sections FILE\n", "inifile keys FILE SECTION\n",
                           "inifile list FILE\n", "inifile lint FILE\n", "--null"}) {
    EXPECT_NE(result.out.find(line), std::string::npos) << line;
  }
}

// The tool's messages come from errno: each failure below leaves the file
// and its folder as they were.
class ToolFailure : public ::testing::Test {
 protected:
  // Runs a set of Port in a file holding kOdbc in `folder`; "" or what went
  // wrong.
  std::string expect_set_fails(const std::string& folder, const std::string& reason) {
    // Gathers the differences as text instead of using EXPECT, so that a lambda given to
    // run_isolated can return them as its own result and the other callers can compare with "".
    writer_test::Findings found;
    const std::string path = folder + "/odbc.ini";
    // Listed before the run, so whatever the caller put in the folder, such as the filler of the
    // full file system, is not taken for a leftover.
    const std::vector<std::string> names = list_dir(folder);
    // Both start zeroed. If the first stat failed, old_file would keep inode 0 and the comparison
    // at the end would report it.
    struct stat old_file {
    }, new_file{};
    stat(path.c_str(), &old_file);
    // 6000 differs from the 5432 in kOdbc, so a change that went through after all shows in the
    // file's bytes.
    const Result result =
        run_tool({"set", path, "Sales", "Port", "6000"}, Input::none, "", io_.path());
    found.check(result.status == 1, "status " + std::to_string(result.status));
    found.check(result.out.empty(), "printed " + result.out);
    // The whole of standard error is compared, so a second message or a different reason counts as
    // a failure too.
    found.check(result.err == "inifile: " + path + ": cannot set Port in [Sales]: " + reason + "\n",
                "message " + result.err);
    // Holds only if the caller wrote kOdbc to odbc.ini in this folder first.
    found.check(read_file(path) == kOdbc, "file changed");
    // A temporary file may have come and gone beside it, nothing more.
    found.check(list_dir(folder) == names, "left beside the file");
    // The bytes alone would not show a file that was replaced by an equal copy; a new file renamed
    // over the old one has another inode number.
    found.check(stat(path.c_str(), &new_file) == 0 && new_file.st_ino == old_file.st_ino,
                "file replaced");
    return found.text();
  }

  // io_ stands apart from the folder under test, so the runner's files need neither write
  // permission nor room in a place made to refuse them.
  ScratchDir dir_, io_;
};

TEST_F(ToolFailure, FolderThatTakesNoNewFile) {
  // Permission bits do not stop root from creating files, so the chmod below would make nothing
  // fail there.
  if (geteuid() != 0) {
    // Without root a folder without write permission is enough.
    write_file(dir_.file("odbc.ini"), kOdbc);
    // 0555 leaves reading and searching but no writing, so the file can still be opened by name
    // while a new entry beside it is refused with EACCES. The file has to be written before this.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0555), 0);
    EXPECT_EQ(expect_set_fails(dir_.path(), strerror(EACCES)), "");
    return;
  }
  // Root writes in any folder; a read-only file system stops it too.
  WRITER_TEST_ISOLATED(writer_test::run_isolated([&] {
    const std::string mounted = dir_.file("read-only");
    std::string failure = writer_test::mount_tmpfs(mounted, "size=1m");
    // A non-empty text says why the mount failed. It is returned as the outcome, since without the
    // mount the rest would run on an ordinary folder.
    if (!failure.empty()) return failure;
    // Written while the mount still takes writes; after the remount it could not be.
    write_file(mounted + "/odbc.ini", kOdbc);
    // A remount changes the flags of the existing mount and ignores source and type, which is why
    // both are null.
    if (mount(nullptr, mounted.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      // The explicit std::string gives this return the same type as the others, which a lambda
      // without a declared return type requires.
      return std::string("remount read-only: ") + strerror(errno);
    }
    return expect_set_fails(mounted, strerror(EROFS));
  }));
}

TEST_F(ToolFailure, FullFileSystem) {
  WRITER_TEST_ISOLATED(writer_test::run_isolated([&] {
    const std::string mounted = dir_.file("full");
    // 64 KiB is sixteen blocks of 4096 bytes, so filling it takes only a few writes.
    std::string failure = writer_test::mount_tmpfs(mounted, "size=64k");
    if (!failure.empty()) return failure;
    // Must come before the filling, or the file itself would find no room.
    write_file(mounted + "/odbc.ini", kOdbc);
    // Fill what is left, so the new content finds no room.
    const int filler = open((mounted + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const std::string block(4096, 'x');
    // A short write still counts as progress; the loop ends at the first write that stores nothing
    // or fails.
    while (write(filler, block.data(), block.size()) > 0) {
    }
    // Single bytes use up any rest that was too small for a whole block.
    while (write(filler, "x", 1) > 0) {
    }
    // Closing frees no space. The filler stays in the folder and keeps the file system full during
    // the call.
    close(filler);
    return expect_set_fails(mounted, strerror(ENOSPC));
  }));
}

TEST_F(ToolFailure, LockHeldForTheWholeWait) {
  const std::string path = dir_.file("odbc.ini");
  write_file(path, kOdbc);
  // Any reader of the file may hold a shared lock; the writer gives up.
  const int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // The lock belongs to this open of the file, so it stands against the tool's own open of it just
  // as another process's lock would. It is advisory, so the helper can still read the file while
  // it is held.
  ASSERT_EQ(flock(holder, LOCK_SH), 0);
  // This test takes as long as the tool's wait. The number of seconds in the message comes from
  // the same constant, so a change of the bound needs no edit here.
  EXPECT_EQ(
      expect_set_fails(dir_.path(), "another process held the file's lock for the whole wait (" +
                                        std::to_string(INI_LOCK_WAIT_SECONDS) + " s)"),
      "");
  // Closing the last descriptor gives up the lock, so it has to come after the call; earlier, the
  // tool would get the lock and the change would succeed.
  close(holder);
}

}  // namespace
