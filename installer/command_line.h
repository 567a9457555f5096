// Reading the command line: where the package installs to, and whether this
// run has work to do.
#pragma once

#include <string_view>

namespace installer {

// The elements as the process receives them. elements[count] is the null
// entry that ends the vector; count includes element 0, the program's path.
struct ArgumentVector {
  int count;
  char* const* elements;
};

struct Destination {
  bool given;               // element 2 is present and is not exactly "/"
  std::string_view prefix;  // element 2 unchanged when given, else empty
  // Set once the destination is resolved (destination_check.h): it was
  // spelled through a folder another account controls, which the resolved
  // path no longer shows, so the tree is that account's whatever it
  // resolved to.
  bool through_others = false;
};

// Every path below the install destination is this prefix followed by a
// fixed absolute path, with no separator added or removed.
Destination destination_prefix(const ArgumentVector& arguments);

// The two requests that are answered on standard output without any work:
// exactly one argument, "--help" or "--version". No installer passes either
// word, so the desktop's single-argument start ("-psn_...", and any word
// that sorts after "-psn") keeps its meaning for every other argument.
enum class InformationRequest { none, help, version };
InformationRequest information_request(const ArgumentVector& arguments);

inline constexpr std::string_view kSetupHelp =
    "Usage: zephrane-odbc-setup [-preinstall|-postinstall|-preupgrade|-postupgrade] "
    "[DESTINATION]\n"
    "Register the Halvoren Zephrane ODBC drivers and their default data source\n"
    "\"Local Zephrane\" with the ODBC driver manager, after importing the legacy\n"
    "preference files of the system and of every account.\n"
    "\n"
    "  -postinstall, -postupgrade  do the work; DESTINATION (the second argument) is the\n"
    "               install destination, and \"/\" or none means the running system\n"
    "  -preinstall, -preupgrade    ask for the rights and do nothing else\n"
    "  --help       show this help and do nothing else\n"
    "  --version    show the version and do nothing else\n"
    "\n"
    "With no arguments, or with one argument other than these two that sorts after\n"
    "\"-psn\" (as the desktop's start does: any word, \"-v\" and \"/\" among them), the\n"
    "work is done for the running system. The outcome, \"OK\" or \"Failed (...)\", is\n"
    "appended to /nonexist/qad.log when that can be opened, and otherwise written to\n"
    "standard error; the exit status is 0 either way.\n";

// True when started with no arguments, from the desktop (one argument that
// sorts after "-psn"), or as a post-install or post-upgrade step.
bool run_has_work(const ArgumentVector& arguments);

}  // namespace installer
