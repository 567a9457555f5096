#include "platform/report_stream_stdio.h"

namespace platform {

StdioReportStream::StdioReportStream() : stream_(std::fopen(kReportLogPath, "a+e")) {
  if (stream_ == nullptr) stream_ = stderr;
}

void StdioReportStream::write(std::string_view bytes) {
  if (stream_ == nullptr) return;
  std::fwrite(bytes.data(), 1, bytes.size(), stream_);
  std::fflush(stream_);
}

void StdioReportStream::close_unless_standard_error() {
  if (stream_ == nullptr || stream_ == stderr) return;
  std::fclose(stream_);
  stream_ = nullptr;
}

}  // namespace platform
