#include "registration/installer_refusal.h"

#include <cstdint>

#include "outcome/outcome_lines.h"
#include "platform/fixed_buf.h"

namespace registration {

namespace {

// The message area of the driver manager's error record.
constexpr std::uint16_t kInstallerMessageSize = 255;
// Room for the line around the message: the longest context is a driver's name in a sentence.
constexpr std::size_t kLineSize = kInstallerMessageSize + 256;

}  // namespace

void report_failure(platform::ReportStream& report, std::string_view context,
                    std::string_view reason) {
  platform::FixedBuf<kLineSize> line;
  (void)(line.append(outcome::kFailureLinePrefix) && line.append(context) && line.append(reason) &&
         line.append(outcome::kFailureLineSuffix));
  report.write(line.view());
}

void report_installer_refusal(platform::OdbcInstaller& odbc, platform::ReportStream& report,
                              std::string_view context, std::string_view no_reason) {
  char message[kInstallerMessageSize] = {};
  std::uint32_t error_code = 0;
  std::uint16_t message_length = 0;
  (void)odbc.SQLInstallerError(1, &error_code, message, sizeof message, &message_length);
  message[sizeof message - 1] = '\0';

  const std::string_view reason(message);
  report_failure(report, context, reason.empty() ? no_reason : reason);
}

}  // namespace registration
