// The report stream with the outcome line also kept in the system log: every
// line a run writes to its report goes to the log too, once whole, so the
// log ends with the same outcome the caller read. Nothing is added to what
// the report stream itself gets.
#pragma once

#include <string>
#include <string_view>

#include "platform/report_stream.h"
#include "platform/system_log.h"

namespace outcome {

class LoggedReport final : public platform::ReportStream {
 public:
  LoggedReport(platform::ReportStream& report, platform::SystemLog& log)
      : report_(report), log_(log) {}
  // A line left without its newline is logged as it stands.
  ~LoggedReport() override { flush(); }
  LoggedReport(const LoggedReport&) = delete;
  LoggedReport& operator=(const LoggedReport&) = delete;

  void write(std::string_view bytes) override {
    report_.write(bytes);
    while (!bytes.empty()) {
      const std::size_t end = bytes.find('\n');
      line_.text(bytes.substr(0, end));
      if (end == std::string_view::npos) break;
      pending_ = true;
      flush();
      bytes.remove_prefix(end + 1);
    }
    if (!bytes.empty()) pending_ = true;
  }
  void close_unless_standard_error() override {
    flush();
    report_.close_unless_standard_error();
  }

 private:
  void flush() {
    if (!pending_) return;
    platform::LogRecord record;
    // The line is already what a terminal may show: it goes as written.
    record.text("outcome: ").text(line_.view());
    log_.record(platform::LogTopic::run, record.view());
    line_.clear();
    pending_ = false;
  }

  platform::ReportStream& report_;
  platform::SystemLog& log_;
  platform::LogRecord line_;
  bool pending_ = false;
};

// Holds what a step wrote until the record that belongs before it is made:
// a run refused before it started still has its start recorded first.
class HeldReport final : public platform::ReportStream {
 public:
  void write(std::string_view bytes) override { held_.append(bytes); }
  void close_unless_standard_error() override {}
  [[nodiscard]] std::string_view held() const { return held_; }

 private:
  std::string held_;  // whole: the report stream gets it byte for byte
};

}  // namespace outcome
