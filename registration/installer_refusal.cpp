/*
 * Builds each failure line in fixed-size buffers and writes it in one piece. A call made about an
 * entry first composes a context from the escaped entry name; every path then ends in
 * report_failure, which sets the outcome prefix and suffix around context and reason. The reason
 * is mostly the driver manager's first error record, which has to be taken before another
 * installer call replaces it.
 */
#include "registration/installer_refusal.h"

#include <cstdint>

#include "platform/fixed_buf.h"
#include "platform/text_units.h"

namespace registration {

namespace {

// The message area of the driver manager's error record.
constexpr std::uint16_t kInstallerMessageSize = 255;
// What SQLInstallerError returns when it gives a record.
constexpr std::int16_t kSqlSuccess = 0;
// Also a record: the message was longer than the area and came back cut.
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
  // Compared before subtracting, as both are unsigned: with 5 bytes free and 10 to keep, the
  // difference would wrap to a huge room.
  const std::size_t room = free > keep ? free - keep : 0;
  (void)line.append(text.substr(0, room));
}

// Every byte that is not part of a printable UTF-8 character as \xHH and a
// backslash doubled, by the rule the check's reports follow too.
void append_escaped(Context& context, std::string_view entry) {
  constexpr char kHex[] = "0123456789abcdef";
  // Cut before escaping, so the limit counts the entry's own bytes: 160 control bytes still become
  // 640 on the line.
  std::string_view shown = entry.substr(0, kLongestEntryShown);
  while (!shown.empty()) {
    const platform::TextUnit unit = platform::next_text_unit(shown);
    // Doubling keeps the two forms apart: an entry that spells out \x1b shows as \\x1b, while a
    // real escape byte shows as \x1b.
    if (unit.kind == platform::TextUnit::printable) {
      (void)context.append(shown.front() == '\\' ? std::string_view("\\\\")
                                                 : shown.substr(0, unit.length));
      shown.remove_prefix(unit.length);
      continue;
    }
    for (const char each : shown.substr(0, unit.length)) {
      // A plain char may be negative from 0x80 up, and its shift would then index before kHex.
      // Byte 0x1b gives the digits 1 and b.
      const auto byte = static_cast<unsigned char>(each);
      const char escape[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
      (void)context.append({escape, sizeof escape});
    }
    shown.remove_prefix(unit.length);
  }
  if (entry.size() > kLongestEntryShown) (void)context.append("...");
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
  // The context goes first and reserves room for the suffix alone, so a long one leaves the reason
  // less room, down to none.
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
  // Ends the text at index 254 whatever the driver manager wrote, since callers read the message
  // as a C string.
  error.message[kInstallerMessageSize - 1] = '\0';
  // Without a record the message is emptied, so callers need only test for empty text to choose
  // their own reason.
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
  // A record queued with an empty message gets no_reason too.
  report_entry_failure(report, what, entry, reason.empty() ? no_reason : reason);
}

void report_entry_failure(platform::ReportStream& report, std::string_view what,
                          std::string_view entry, std::string_view reason) {
  Context context;
  compose_context(what, entry, context);
  report_failure(report, context.view(), reason);
}

}  // namespace registration
