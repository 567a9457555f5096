// The outcome line for an installer call that the driver manager refused.
#pragma once

#include <cstdint>
#include <string_view>

#include "outcome/outcome_lines.h"
#include "platform/odbc_installer.h"
#include "platform/report_stream.h"

namespace registration {

// Writes "Failed (<context><reason>)\n". The line always ends so: a context
// and reason too long for it together are cut short, the reason first.
void report_failure(platform::ReportStream& report, std::string_view context,
                    std::string_view reason);

// The driver manager's first error record, taken once; `queued` false when
// it queued none.
struct InstallerError {
  bool queued = false;
  std::uint32_t code = 0;
  char message[256] = {};
};
[[nodiscard]] InstallerError take_installer_error(platform::OdbcInstaller& odbc);

// Whether a read the driver manager failed found its file or section
// missing, which the stages count as empty.
[[nodiscard]] bool read_found_nothing(const InstallerError& error);

// report_failure with the text of the driver manager's first error record
// as the reason, or `no_reason` when it queued none.
void report_installer_refusal(platform::OdbcInstaller& odbc, platform::ReportStream& report,
                              std::string_view context, std::string_view no_reason);

// The same for a call made about one entry (a driver, a data source):
// "Failed (<what><entry>: <reason>)\n". The entry may come from a file an
// account wrote, so a byte that a terminal could take for a control is
// written as \xHH, and an entry longer than kLongestEntryShown bytes is cut,
// ending in "...".
void report_call_failure(platform::OdbcInstaller& odbc, platform::ReportStream& report,
                         std::string_view what, std::string_view entry,
                         std::string_view no_reason = outcome::kNoReasonGiven);
// The same with a record taken before.
void report_call_failure(const InstallerError& error, platform::ReportStream& report,
                         std::string_view what, std::string_view entry,
                         std::string_view no_reason = outcome::kNoReasonGiven);

// "Failed (<what><entry>: <reason>)\n", the entry shown as above.
void report_entry_failure(platform::ReportStream& report, std::string_view what,
                          std::string_view entry, std::string_view reason);

// How much of an entry a failure line shows: enough to tell any real name.
inline constexpr std::size_t kLongestEntryShown = 160;

}  // namespace registration
