// The installed setup with one argument: "--help" and "--version" are
// answered on standard output and nothing else happens, whoever asks; every
// other single argument that sorts after "-psn" does the whole work.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "expected_drivers.h"
#include "sandbox.h"

namespace {

using sandbox::Manager;
using sandbox::Sandbox;
using Strings = std::vector<std::string>;

constexpr const char* kRegistry = "/Library/ODBC/odbcinst.ini";
constexpr const char* kLog = "/nonexist/qad.log";

class SingleArgument : public ::testing::TestWithParam<Manager> {
 protected:
  void SetUp() override {
    SANDBOX_REQUIRED();
    box = std::make_unique<Sandbox>(sandbox::current_test_name());
    box->make_dir("/Library/ODBC", 0775);
    box->write_file("/Library/ODBC/odbc.ini", "");
    box->make_dir(std::string(sandbox::kRootHome) + "/Library/ODBC");
  }
  sandbox::RunOptions options() const { return sandbox::options_for(GetParam()); }

  std::unique_ptr<Sandbox> box;
};

// Asked by root, with the log folder there, and by an ordinary account that
// could get no rights at all: the same text on standard output, no outcome
// line anywhere, no file touched.
TEST_P(SingleArgument, HelpAndVersionAnswerAndDoNothingElse) {
  struct Case {
    const char* argument;
    std::string starts;
  };
  const Case cases[] = {
      {"--help",
       "Usage: zephrane-odbc-setup [-preinstall|-postinstall|-preupgrade|-postupgrade] "
       "[DESTINATION]\n"},
      {"--version", "zephrane-odbc-setup " ZEPHRANE_VERSION "\n"},
  };
  box->write_file(kLog, "earlier run\n");
  const std::vector<std::string> before = sandbox::snapshot(*box, "/Library");
  for (const Case& c : cases) {
    for (const char* as : {"", "501:20"}) {
      SCOPED_TRACE(std::string(c.argument) + (*as != '\0' ? " as 501" : " as root"));
      sandbox::RunOptions how = options();
      how.as = as;
      const sandbox::RunResult result = box->run_program({c.argument}, how);
      EXPECT_EQ(result.status, 0);
      EXPECT_TRUE(result.out.starts_with(c.starts)) << result.out;
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(box->read_file(kLog), "earlier run\n");
      EXPECT_EQ(sandbox::snapshot(*box, "/Library"), before);
    }
  }
  // The version is one line; the help names what does the work.
  const sandbox::RunResult help = box->run_program({"--help"}, options());
  EXPECT_NE(help.out.find("-postinstall"), std::string::npos) << help.out;
}

// Words an administrator might try for help or a version are the desktop's
// start: the whole work, and its one outcome line.
TEST_P(SingleArgument, EveryOtherWordDoesTheWholeWork) {
  for (const char* argument : {"-v", "help", "install", "version", "-psn_0_1"}) {
    SCOPED_TRACE(argument);
    box->write_file(kRegistry, "", 0664, 0, 80);
    const sandbox::RunResult result = box->run_program({argument}, options());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "OK\n");
    EXPECT_EQ(result.out, "");
    const std::string registry = box->read_file(kRegistry);
    EXPECT_NE(registry.find("[" + std::string(expected::kAnsi) + "]"), std::string::npos)
        << registry;
    EXPECT_NE(registry.find("[" + std::string(expected::kUnicode) + "]"), std::string::npos)
        << registry;
  }
  // Beside a second argument the two words are no request at all: three
  // elements without a post phase do no work.
  box->write_file(kRegistry, "", 0664, 0, 80);
  const sandbox::RunResult with_more = box->run_program({"--help", "/"}, options());
  EXPECT_EQ(with_more.err, "OK\n");
  EXPECT_EQ(with_more.out, "");
  EXPECT_EQ(box->read_file(kRegistry), "");
}

INSTANTIATE_TEST_SUITE_P(DriverManagers, SingleArgument, ::testing::ValuesIn(sandbox::kManagers),
                         [](const ::testing::TestParamInfo<Manager>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
