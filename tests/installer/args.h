// An argument vector as a process receives it, built from test strings that
// may only be known at run time; it owns its strings and ends with the null
// entry.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "installer/command_line.h"

namespace testing_args {

class Args {
 public:
  Args(std::initializer_list<std::string> elements) : Args(std::vector<std::string>(elements)) {}
  explicit Args(std::vector<std::string> elements) : strings_(std::move(elements)) {
    for (std::string& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  // A copy would point into the strings of the one it was made from.
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;

  installer::ArgumentVector vector() const { return {int(strings_.size()), pointers_.data()}; }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

}  // namespace testing_args
