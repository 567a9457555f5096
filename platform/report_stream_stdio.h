#pragma once

#include <cstdio>

#include "platform/report_stream.h"

namespace platform {

// The log file the package's scripts collect, appended to when its folder exists.
inline constexpr const char* kReportLogFolder = "/nonexist";
inline constexpr const char* kReportLogName = "qad.log";

// Appends to the log file, or falls back to standard error when it cannot be
// opened, or when it is not a regular file with one name in a folder that
// neither group nor others can write. The fallback is silent: there is
// nowhere to say it.
class StdioReportStream final : public ReportStream {
 public:
  StdioReportStream();
  // Another log, for tests.
  StdioReportStream(const char* folder, const char* name);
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
