#pragma once

#include <cstdio>

#include "platform/report_stream.h"

namespace platform {

// The log file the package's scripts collect, appended to when its folder exists.
inline constexpr const char* kReportLogPath = "/nonexist/qad.log";

// Opens kReportLogPath for appending, or falls back to standard error when
// that cannot be opened. The fallback is silent: there is nowhere to say it.
class StdioReportStream final : public ReportStream {
 public:
  StdioReportStream();
  ~StdioReportStream() override = default;
  StdioReportStream(const StdioReportStream&) = delete;
  StdioReportStream& operator=(const StdioReportStream&) = delete;

  void write(std::string_view bytes) override;
  void close_unless_standard_error() override;

 private:
  // Deliberately not closed by the destructor: on a failure ending the run
  // leaves the stream to the process exit, which flushes it.
  std::FILE* stream_;
};

}  // namespace platform
