#include "remove/run.h"

#include <charconv>
#include <cstdint>

#include "installer/admin_rights.h"
#include "outcome/logged_report.h"
#include "outcome/outcome_lines.h"
#include "outcome/stage_result.h"
#include "platform/fixed_buf.h"
#include "registration/commit_registration.h"
#include "registration/recording_installer.h"
#include "remove/outcome_lines.h"
#include "remove/remove_default_data_source.h"
#include "remove/remove_drivers.h"

namespace removal {

namespace {

using outcome::StageResult;

// The default data source goes with the ANSI driver: while the driver
// manager still counts another install of that driver, the data source that
// install wrote stays too.
StageResult remove_from_staged_files(const RemoveCommandLine& command_line,
                                     platform::ReportStream& report, platform::OdbcInstaller& odbc,
                                     std::uint32_t& count_left) {
  const DriverRemovalResult drivers =
      remove_drivers(command_line.destination.given, command_line.destination.prefix,
                     command_line.all, report, odbc);
  if (drivers.result == StageResult::failed) return StageResult::failed;
  count_left = drivers.count_left;
  if (!drivers.ansi_driver_gone) return StageResult::succeeded;
  return remove_default_data_source(drivers.mode, report, odbc);
}

// The driver manager works on staged copies of the configuration, which the
// last step checks and commits.
StageResult do_the_work(const RemoveCommandLine& command_line, platform::ReportStream& report,
                        const Services& services, std::uint32_t& count_left) {
  if (registration::stage_registration(services.configuration, report) == StageResult::failed) {
    return StageResult::failed;
  }
  registration::RecordingInstaller odbc(services.odbc);
  if (remove_from_staged_files(command_line, report, odbc, count_left) == StageResult::failed) {
    return StageResult::failed;
  }
  return registration::commit_registration(odbc.asked(), services.configuration, report,
                                           services.log);
}

// "OK\n", or, where other installs still count on the drivers, the OK line
// that says so.
void report_success(std::uint32_t count_left, platform::ReportStream& report) {
  if (count_left == 0) {
    report.write(outcome::kOk);
    return;
  }
  char digits[16];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, count_left);
  platform::FixedBuf<96> line;
  if (end.ec != std::errc() || !line.append(kOkCountLeft) ||
      !line.append(std::string_view(digits, std::size_t(end.ptr - digits))) ||
      !line.append(kOkCountLeftEnd)) {
    report.write(outcome::kOk);  // cannot happen: the line fits for every count
    return;
  }
  report.write(line.view());
}

}  // namespace

void record_removal_start(const RemoveCommandLine& command_line, unsigned user,
                          platform::SystemLog& log) {
  platform::LogRecord record;
  record.text("start: zephrane-odbc-remove");
  if (command_line.all) record.text(" --all");
  record.text(", destination ");
  if (command_line.destination.given) {
    record.name(command_line.destination.prefix);
  } else {
    record.text("/");
  }
  record.text(", user ").number(user);
  log.record(platform::LogTopic::run, record.view());
}

void run_remover(const installer::ArgumentVector& arguments, const RemoveCommandLine& command_line,
                 bool command_line_install, platform::ReportStream& stream,
                 const Services& services) {
  record_removal_start(command_line, services.user, services.log);
  // Whatever line ends the run also ends its record.
  outcome::LoggedReport report(stream, services.log);
  const installer::RightsResult rights =
      installer::acquire_admin_rights(arguments, command_line.destination.prefix,
                                      command_line_install, report, services.authorization);
  if (rights.outcome == installer::RightsOutcome::refused) return;
  if (rights.outcome == installer::RightsOutcome::relaunched) {
    // The privileged copy reads the same arguments and writes its own line.
    installer::release_admin_rights(services.authorization, rights.authorization);
    return;
  }

  std::uint32_t count_left = 0;
  const StageResult result = do_the_work(command_line, report, services, count_left);
  installer::release_admin_rights(services.authorization, rights.authorization);
  if (result == StageResult::failed) return;  // the stage wrote its line
  report_success(count_left, report);
  report.close_unless_standard_error();
}

}  // namespace removal
