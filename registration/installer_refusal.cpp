#include "registration/installer_refusal.h"

#include <cstdint>

#include "platform/fixed_buf.h"

namespace registration {

namespace {

// The message area of the driver manager's error record.
constexpr std::uint16_t kInstallerMessageSize = 255;
// What SQLInstallerError returns when it gives a record.
constexpr std::int16_t kSqlSuccess = 0;
constexpr std::int16_t kSqlSuccessWithInfo = 1;
// Room for the line around the message: the longest context is an entry as
// shown (each byte of it at most four) in a sentence.
constexpr std::size_t kContextSize = 4 * kLongestEntryShown + 64;
constexpr std::size_t kLineSize = kInstallerMessageSize + kContextSize + 16;

using Line = platform::FixedBuf<kLineSize>;
using Context = platform::FixedBuf<kContextSize>;

// Appends as much of `text` as leaves `keep` bytes free for what follows.
void append_within(Line& line, std::string_view text, std::size_t keep) {
  const std::size_t free = Line::capacity - 1 - line.size();
  const std::size_t room = free > keep ? free - keep : 0;
  (void)line.append(text.substr(0, room));
}

// The length of the well-formed UTF-8 sequence at `at` of a character that
// is not a control (C1 controls, U+0080 to U+009F, are escape sequences to
// a terminal), or 0.
std::size_t printable_sequence(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return std::uint8_t(text[i]); };
  const std::uint8_t lead = byte(at);
  const std::size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                             : lead >= 0xe0 && lead <= 0xef ? 3
                             : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                            : 0;
  if (length == 0 || at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
  }
  if (lead == 0xc2 && byte(at + 1) < 0xa0) return 0;  // C1 control
  if (lead == 0xe0 && byte(at + 1) < 0xa0) return 0;  // overlong
  if (lead == 0xed && byte(at + 1) > 0x9f) return 0;  // surrogate
  if (lead == 0xf0 && byte(at + 1) < 0x90) return 0;  // overlong
  if (lead == 0xf4 && byte(at + 1) > 0x8f) return 0;  // past U+10FFFF
  return length;
}

void append_escaped(Context& context, std::string_view entry) {
  constexpr char kHex[] = "0123456789abcdef";
  const std::string_view shown = entry.substr(0, kLongestEntryShown);
  for (std::size_t at = 0; at < shown.size();) {
    const auto byte = std::uint8_t(shown[at]);
    if (byte >= 0x20 && byte < 0x7f) {
      (void)context.append_byte(char(byte));
      ++at;
    } else if (const std::size_t length = printable_sequence(shown, at); length != 0) {
      (void)context.append(shown.substr(at, length));
      at += length;
    } else {
      const char escape[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
      (void)context.append({escape, sizeof escape});
      ++at;
    }
  }
  if (entry.size() > shown.size()) (void)context.append("...");
}

void compose_context(std::string_view what, std::string_view entry, Context& context) {
  (void)context.append(what);
  append_escaped(context, entry);
  (void)context.append(outcome::kReasonFollows);
}

}  // namespace

void report_failure(platform::ReportStream& report, std::string_view context,
                    std::string_view reason) {
  Line line;
  const std::size_t suffix = outcome::kFailureLineSuffix.size();
  (void)line.append(outcome::kFailureLinePrefix);
  append_within(line, context, suffix);
  append_within(line, reason, suffix);
  (void)line.append(outcome::kFailureLineSuffix);
  report.write(line.view());
}

InstallerError take_installer_error(platform::OdbcInstaller& odbc) {
  InstallerError error;
  static_assert(sizeof error.message > kInstallerMessageSize);
  std::uint16_t message_length = 0;
  const std::int16_t result =
      odbc.SQLInstallerError(1, &error.code, error.message, kInstallerMessageSize, &message_length);
  error.queued = result == kSqlSuccess || result == kSqlSuccessWithInfo;
  error.message[kInstallerMessageSize - 1] = '\0';
  if (!error.queued) error.message[0] = '\0';
  return error;
}

bool read_found_nothing(const InstallerError& error) {
  return error.queued && error.code == platform::ODBC_ERROR_COMPONENT_NOT_FOUND;
}

void report_installer_refusal(platform::OdbcInstaller& odbc, platform::ReportStream& report,
                              std::string_view context, std::string_view no_reason) {
  const InstallerError error = take_installer_error(odbc);
  const std::string_view reason(error.message);
  report_failure(report, context, reason.empty() ? no_reason : reason);
}

void report_call_failure(platform::OdbcInstaller& odbc, platform::ReportStream& report,
                         std::string_view what, std::string_view entry,
                         std::string_view no_reason) {
  report_call_failure(take_installer_error(odbc), report, what, entry, no_reason);
}

void report_call_failure(const InstallerError& error, platform::ReportStream& report,
                         std::string_view what, std::string_view entry,
                         std::string_view no_reason) {
  const std::string_view reason(error.message);
  report_entry_failure(report, what, entry, reason.empty() ? no_reason : reason);
}

void report_entry_failure(platform::ReportStream& report, std::string_view what,
                          std::string_view entry, std::string_view reason) {
  Context context;
  compose_context(what, entry, context);
  report_failure(report, context.view(), reason);
}

}  // namespace registration
