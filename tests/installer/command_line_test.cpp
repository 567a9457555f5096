/*
 * Tables of argument vectors check three questions asked of the command line: whether the run has
 * work, which destination prefix it gives, and whether it only asks for help or the version. Each
 * row builds its own vector, and a loop passes it to the function under test and compares the
 * answer. Elements count from zero, the program name being element 0.
 */
#include "installer/command_line.h"

#include <gtest/gtest.h>

#include "args.h"

namespace {

using testing_args::Args;

// Args cannot be copied, so rows are built in place in an array and walked by reference.
struct WorkCase {
  Args args;
  bool has_work;
};

TEST(PhaseDecision, DecidesFromTheCommandLine) {
  // With exactly two elements the expectations follow byte order around "-psn": "-q" sorts after
  // it and has work, while "-a" and the empty string sort before it and have none. "-postinstall"
  // also sorts before it, 'o' being less than 's', and has work only because of the phase word.
  // Signed bytes would put 0xC3 below '-' and turn that row false.
  const WorkCase cases[] = {
      {{}, false},  // an empty vector: nothing to start from
      {{"setup"}, true},
      {{"setup", "-psn_0_12345"}, true},
      {{"setup", "-psn"}, false},
      {{"setup", "-psm"}, false},
      {{"setup", "-p"}, false},
      {{"setup", "-a"}, false},
      {{"setup", ""}, false},
      {{"setup", "/"}, true},
      {{"setup", "-q"}, true},
      {{"setup", "install"}, true},
      {{"setup", "7"}, true},
      {{"setup", "\xC3\xA9"}, true},  // bytes compare unsigned
      {{"setup", "-postinstall"}, true},
      {{"setup", "-postupgrade"}, true},
      {{"setup", "-preinstall"}, false},
      {{"setup", "-preupgrade"}, false},
      {{"setup", "-preinstall", "/", "/"}, false},
      {{"setup", "-psn_0_1", "/Volumes/Disk"}, false},  // past two elements only the scan counts
      {{"setup", "-postinstall", "/", "/"}, true},
      {{"setup", "x", "/", "-postupgrade"}, true},
      {{"setup", "-PostInstall", "/"}, false},  // case matters
      {{"setup", "-postinstall ", "/"}, false},
      {{"setup", "-preinstall", "-postinstall"}, true},  // element 2 requests work too
      {{"setup", "-postinstall", "-postinstall", "/"}, true},
  };
  for (const WorkCase& c : cases) {
    const installer::ArgumentVector v = c.args.vector();
    // Quotes make an empty element or a trailing space visible in a failure.
    std::string shown;
    for (int i = 0; i < v.count; ++i) shown += std::string("'") + v.elements[i] + "' ";
    EXPECT_EQ(installer::run_has_work(v), c.has_work) << shown;
  }
}

// given is needed beside prefix because an empty element 2 counts as given, while a missing one or
// "/" does not, and all three leave prefix empty.
struct PrefixCase {
  Args args;
  bool given;
  std::string prefix;
};

TEST(DestinationPrefix, FollowsElementTwo) {
  const PrefixCase cases[] = {
      {{}, false, ""},
      {{"setup"}, false, ""},
      {{"setup", "/Volumes/Disk"}, false, ""},  // below three elements there is none
      {{"setup", "-postinstall", "/"}, false, ""},
      {{"setup", "-postinstall", "//"}, true, "//"},
      {{"setup", "-postinstall", ""}, true, ""},  // given, yet empty
      {{"setup", "-postinstall", "/Volumes/Disk"}, true, "/Volumes/Disk"},
      {{"setup", "-postinstall", "/Volumes/Disk/"}, true, "/Volumes/Disk/"},
      {{"setup", "-postinstall", "relative/dir"}, true, "relative/dir"},
      {{"setup", "x", "-postinstall"}, true, "-postinstall"},
      {{"setup", "x", "/", "/Other"}, false, ""},
  };
  for (const PrefixCase& c : cases) {
    const installer::Destination d = installer::destination_prefix(c.args.vector());
    EXPECT_EQ(d.given, c.given) << c.prefix;
    EXPECT_EQ(d.prefix, c.prefix);
  }
}

}  // namespace

struct InformationCase {
  Args args;
  installer::InformationRequest request;
};

// Only the two exact words, alone, are answered without work; every other
// single argument keeps the desktop start's meaning.
TEST(InformationRequest, OnlyTheTwoExactWordsAlone) {
  using installer::InformationRequest;
  const InformationCase cases[] = {
      {{"setup", "--help"}, InformationRequest::help},
      {{"setup", "--version"}, InformationRequest::version},
      {{}, InformationRequest::none},
      {{"setup"}, InformationRequest::none},
      {{"setup", "-v"}, InformationRequest::none},
      {{"setup", "-h"}, InformationRequest::none},
      {{"setup", "help"}, InformationRequest::none},
      {{"setup", "version"}, InformationRequest::none},
      {{"setup", "install"}, InformationRequest::none},
      {{"setup", "--Help"}, InformationRequest::none},
      {{"setup", "--help "}, InformationRequest::none},
      {{"setup", "--helpx"}, InformationRequest::none},
      {{"setup", "--help", "/"}, InformationRequest::none},
      {{"setup", "-postinstall", "--help"}, InformationRequest::none},
      {{"setup", "--version", "/Volumes/Disk", "/"}, InformationRequest::none},
  };
  for (const InformationCase& c : cases) {
    const installer::ArgumentVector v = c.args.vector();
    std::string shown;
    for (int i = 0; i < v.count; ++i) shown += std::string("'") + v.elements[i] + "' ";
    EXPECT_EQ(installer::information_request(v), c.request) << shown;
  }
  // The words that are answered are not the desktop's start either.
  const Args help{"setup", "--help"};
  // "--help" differs from "-psn" at the second byte, where '-' sorts below 'p', so no work is
  // found. A caller has to ask information_request as well to tell this from an idle run.
  EXPECT_FALSE(installer::run_has_work(help.vector()));
}
