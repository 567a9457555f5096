// The report stream: where the run's single outcome line goes.
#pragma once

#include <string_view>

namespace platform {

class ReportStream {
 public:
  virtual ~ReportStream() = default;
  // Writes the bytes as given, with no terminating NUL and nothing added.
  virtual void write(std::string_view bytes) = 0;
  // Closes the stream when it is a file of its own; standard error stays open.
  virtual void close_unless_standard_error() = 0;
};

}  // namespace platform
