/*
 * Stands in for the report stream in tests, gathering the written bytes in order and counting
 * writes and closes.
 */
#pragma once

#include <string>

#include "platform/report_stream.h"

namespace fakes {

class FakeReport final : public platform::ReportStream {
 public:
  void write(std::string_view bytes) override {
    written.append(bytes);
    ++writes;
  }
  void close_unless_standard_error() override { ++closes; }

  std::string written;
  int writes = 0;
  int closes = 0;
};

}  // namespace fakes
