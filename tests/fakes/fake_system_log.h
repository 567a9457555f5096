#pragma once

#include <string>
#include <vector>

#include "platform/system_log.h"

namespace fakes {

// Keeps every record in order, those about rights marked "rights: ".
class FakeSystemLog final : public platform::SystemLog {
 public:
  void record(platform::LogTopic topic, std::string_view line) override {
    records.push_back((topic == platform::LogTopic::rights ? "rights: " : "") + std::string(line));
  }
  std::vector<std::string> records;
};

}  // namespace fakes
