/*
 * Decides whether a run may use the install destination, and leaves behind either one failure line
 * or one resolved prefix. The checks run in order on the bytes, the spelled length, the caller's
 * resolver and the resolved length, and the first that fails ends the call. Lines that name the
 * destination are built in a fixed buffer through the escaping helpers. The caller's outputs are
 * filled in only once no check can fail any more.
 */
#include "installer/destination_check.h"

#include <cstring>

#include "outcome/outcome_lines.h"
#include "platform/odbc_files.h"
#include "platform/text_units.h"
#include "registration/driver_table.h"

namespace installer {

namespace {

using outcome::StageResult;

// Bytes from 0x80 up pass, so UTF-8 names are not refused here.
bool control_byte(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

bool holds_control_byte(std::string_view text) {
  for (const char c : text) {
    if (control_byte(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// The length of the printable UTF-8 character at the start of `text`, or
// 0 when its first byte starts none, by the reports' one rule.
std::size_t printable_character(std::string_view text) {
  const platform::TextUnit unit = platform::next_text_unit(text);
  return unit.kind == platform::TextUnit::printable ? unit.length : 0;
}

bool append_escaped(FailureLine& line, unsigned char byte) {
  constexpr char kHex[] = "0123456789abcdef";
  const char escaped[] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
  return line.append(std::string_view(escaped, sizeof escaped));
}

// The longest value part of a row's Driver= and Setup= templates, less the
// "%s" that the prefix takes.
constexpr std::size_t longest_value_without_prefix() {
  std::size_t longest = 0;
  for (const registration::DriverRow& driver : registration::kDriverTable) {
    for (std::size_t i = 1; i < driver.attribute_templates.size(); ++i) {
      const std::string_view entry = driver.attribute_templates[i];
      // Takes off the key with its "=" and the two bytes of "%s": "Driver=%s/a.so" has 14 bytes,
      // and 14 - 7 - 2 leaves 5 for "/a.so". The sum holds only for entries with one "%s" in the
      // value.
      const std::size_t value = entry.size() - (entry.find('=') + 1) - 2;
      if (value > longest) longest = value;
    }
  }
  return longest;
}

constexpr std::size_t longest_file_without_prefix() {
  return std::char_traits<char>::length(platform::kSystemOdbcInstIni) >
                 std::char_traits<char>::length(platform::kSystemOdbcIni)
             ? std::char_traits<char>::length(platform::kSystemOdbcInstIni)
             : std::char_traits<char>::length(platform::kSystemOdbcIni);
}

StageResult refuse(platform::ReportStream& report, std::string_view spelled,
                   std::string_view cause) {
  FailureLine line;
  if (!line.assign(outcome::kFailureLinePrefix) || !line.append(outcome::kCannotUse) ||
      !append_printable(line, spelled) || !line.append(": ") || !line.append(cause) ||
      !line.append(outcome::kFailureLineSuffix)) {
    // The control-byte check comes before the length check, so an overlong destination can get
    // here and overflow the line; this fixed line then replaces it.
    report.write(outcome::kDestinationTooLong);
    return StageResult::failed;
  }
  report.write(line.view());
  return StageResult::failed;
}

}  // namespace

// Both limits are inclusive: a 26-byte file path leaves room for a prefix of up to 997 bytes.
bool fits_driver_managers(std::string_view resolved_prefix) {
  return resolved_prefix.size() + longest_value_without_prefix() <= kLongestStoredValue &&
         resolved_prefix.size() + longest_file_without_prefix() <= kLongestConfigFilePath;
}

bool append_printable(FailureLine& line, std::string_view text) {
  // Work goes into a copy, so a text that stops fitting halfway leaves the caller's line
  // unchanged.
  FailureLine copy;
  if (!copy.assign(line.view())) return false;
  while (!text.empty()) {
    const std::size_t length = printable_character(text);
    bool ok = true;
    if (length == 0) {
      ok = append_escaped(copy, static_cast<unsigned char>(text.front()));
      // Only one byte is dropped, so the byte after a bad one is tried afresh as the start of a
      // character.
      text.remove_prefix(1);
    } else {
      // Doubling keeps a typed backslash apart from an escape: a newline byte becomes \x0a, while
      // those four characters typed out become \\x0a.
      ok = text.front() == '\\' ? copy.append("\\\\") : copy.append(text.substr(0, length));
      text.remove_prefix(length);
    }
    if (!ok) return false;
  }
  return line.assign(copy.view());
}

StageResult check_destination(const Destination& spelled, platform::ReportStream& report,
                              ResolveDestination resolve, platform::ResolvedDestination& resolved,
                              Destination& destination) {
  if (!spelled.given) {
    // The prefix is empty here and the resolver is not called; `resolved` stays as the caller made
    // it.
    destination = {false, {}, false};
    return StageResult::succeeded;
  }
  if (holds_control_byte(spelled.prefix))
    return refuse(report, spelled.prefix, outcome::kControlByte);
  if (spelled.prefix.size() >= platform::kPathBufferSize) {
    report.write(outcome::kDestinationTooLong);
    return StageResult::failed;
  }
  platform::ResolvedDestination found;
  if (const int error = resolve(spelled.prefix, found); error != 0) {
    return refuse(report, spelled.prefix, std::strerror(error));
  }
  // Measured again after resolving, because following links can make the path longer than its
  // spelling.
  if (!fits_driver_managers(found.prefix.view())) {
    report.write(outcome::kDestinationTooLong);
    return StageResult::failed;
  }
  if (!resolved.prefix.assign(found.prefix.view())) {
    report.write(outcome::kDestinationTooLong);
    return StageResult::failed;
  }
  resolved.given = found.given;
  resolved.open_to_others = found.open_to_others;
  resolved.owner = found.owner;
  resolved.through_others = found.through_others;
  // The prefix is a view into `resolved`, not into `found`, which ends with this call. The caller
  // must keep `resolved` alive and unchanged while `destination` is in use.
  destination = {resolved.given, resolved.given ? resolved.prefix.view() : std::string_view(),
                 resolved.through_others};
  return StageResult::succeeded;
}

}  // namespace installer
