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

// True when started with no arguments, from the desktop (one argument that
// sorts after "-psn"), or as a post-install or post-upgrade step.
bool run_has_work(const ArgumentVector& arguments);

}  // namespace installer
