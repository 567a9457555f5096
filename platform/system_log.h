// The system log: a short record of what a run did, for an administrator to
// read afterwards (syslog; journald shows it under the program's name). It is
// apart from the report stream, whose one outcome line stays the only thing
// the run prints. A record that cannot be delivered is dropped: the log never
// decides how a run ends.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/fixed_buf.h"
#include "platform/text_units.h"

namespace platform {

// Which facility a record goes to: the run's work, or a request for rights
// and why it was refused.
enum class LogTopic { run, rights };

class SystemLog {
 public:
  virtual ~SystemLog() = default;
  // One record, one line without its newline.
  virtual void record(LogTopic topic, std::string_view line) = 0;
};

// A log that keeps nothing: the default where nothing was wired.
class NoSystemLog final : public SystemLog {
 public:
  void record(LogTopic, std::string_view) override {}
};
inline SystemLog& no_system_log() {
  static NoSystemLog none;
  return none;
}

// The effective user id the run has, as its records name it.
[[nodiscard]] unsigned run_user_id();

// One record as it is built: bounded, and cut short rather than overrun. A
// cut record ends in "..." so a reader knows it is not whole.
class LogRecord {
 public:
  static constexpr std::size_t kLongestRecord = 1024;

  LogRecord& text(std::string_view fixed) {
    if (cut_) return *this;
    // Room for the mark is always kept, so a cut never splits a character.
    if (fixed.size() + kCut.size() >= kLongestRecord - line_.size()) {
      cut_ = true;
      (void)line_.append(kCut);
    } else {
      (void)line_.append(fixed);
    }
    return *this;
  }
  // A name or path others control: every byte that is not part of a
  // printable UTF-8 character as \xHH and a backslash doubled, the rule of
  // the check's text report.
  LogRecord& name(std::string_view shown) {
    constexpr char kHex[] = "0123456789abcdef";
    while (!shown.empty() && !cut_) {
      const TextUnit unit = next_text_unit(shown);
      if (unit.kind == TextUnit::printable) {
        text(shown.front() == '\\' ? std::string_view("\\\\") : shown.substr(0, unit.length));
      } else {
        for (const char each : shown.substr(0, unit.length)) {
          const auto byte = static_cast<unsigned char>(each);
          const char escape[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
          text({escape, sizeof escape});
        }
      }
      shown.remove_prefix(unit.length);
    }
    return *this;
  }
  LogRecord& number(long long value) {
    char digits[24];
    std::size_t at = sizeof digits;
    const bool negative = value < 0;
    unsigned long long left = negative ? 0ULL - static_cast<unsigned long long>(value)
                                       : static_cast<unsigned long long>(value);
    do {
      digits[--at] = char('0' + left % 10);
      left /= 10;
    } while (left != 0);
    if (negative) digits[--at] = '-';
    return text({digits + at, sizeof digits - at});
  }
  void clear() {
    line_.clear();
    cut_ = false;
  }
  [[nodiscard]] std::string_view view() const { return line_.view(); }

 private:
  static constexpr std::string_view kCut = "...";
  FixedBuf<kLongestRecord> line_;
  bool cut_ = false;
};

}  // namespace platform
