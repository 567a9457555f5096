// An argument vector built from a list of test strings that may only be
// known at run time; it owns its strings and ends with the null entry.
#pragma once

#include <string>
#include <vector>

#include "installer/command_line.h"

namespace rights_testing {

class Elements {
 public:
  explicit Elements(std::vector<std::string> strings) : strings_(std::move(strings)) {
    for (std::string& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  Elements(const Elements&) = delete;
  Elements& operator=(const Elements&) = delete;

  installer::ArgumentVector vector() const {
    return {int(strings_.size()), pointers_.data()};
  }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

}  // namespace rights_testing
