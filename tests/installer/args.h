// An argument vector as a process receives it, built from test strings.
#pragma once

#include <string>
#include <vector>

#include "installer/command_line.h"

namespace testing_args {

class Args {
 public:
  Args(std::initializer_list<std::string> elements) : strings_(elements) {
    for (std::string& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  installer::ArgumentVector vector() const {
    return {int(strings_.size()), const_cast<char* const*>(pointers_.data())};
  }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

}  // namespace testing_args
