#include "remove/run.h"

#include "installer/admin_rights.h"
#include "outcome/outcome_lines.h"
#include "outcome/stage_result.h"
#include "registration/commit_registration.h"
#include "registration/recording_installer.h"
#include "remove/remove_default_data_source.h"
#include "remove/remove_drivers.h"

namespace removal {

namespace {

using outcome::StageResult;

// The default data source goes with the ANSI driver: while the driver
// manager still counts another install of that driver, the data source that
// install wrote stays too.
StageResult remove_from_staged_files(const RemoveCommandLine& command_line,
                                     platform::ReportStream& report,
                                     platform::OdbcInstaller& odbc) {
  const DriverRemovalResult drivers =
      remove_drivers(command_line.destination.given, command_line.destination.prefix,
                     command_line.all, report, odbc);
  if (drivers.result == StageResult::failed) return StageResult::failed;
  if (!drivers.ansi_driver_gone) return StageResult::succeeded;
  return remove_default_data_source(drivers.mode, report, odbc);
}

// The driver manager works on staged copies of the configuration, which the
// last step checks and commits.
StageResult do_the_work(const RemoveCommandLine& command_line, platform::ReportStream& report,
                        const Services& services) {
  if (registration::stage_registration(services.configuration, report) == StageResult::failed) {
    return StageResult::failed;
  }
  registration::RecordingInstaller odbc(services.odbc);
  if (remove_from_staged_files(command_line, report, odbc) == StageResult::failed) {
    return StageResult::failed;
  }
  return registration::commit_registration(odbc.asked(), services.configuration, report);
}

}  // namespace

void run_remover(const installer::ArgumentVector& arguments, const RemoveCommandLine& command_line,
                 bool command_line_install, platform::ReportStream& report,
                 const Services& services) {
  const installer::RightsResult rights =
      installer::acquire_admin_rights(arguments, command_line.destination.prefix,
                                      command_line_install, report, services.authorization);
  if (rights.outcome == installer::RightsOutcome::refused) return;
  if (rights.outcome == installer::RightsOutcome::relaunched) {
    // The privileged copy reads the same arguments and writes its own line.
    installer::release_admin_rights(services.authorization, rights.authorization);
    return;
  }

  const StageResult result = do_the_work(command_line, report, services);
  installer::release_admin_rights(services.authorization, rights.authorization);
  if (result == StageResult::failed) return;  // the stage wrote its line
  report.write(outcome::kOk);
  report.close_unless_standard_error();
}

}  // namespace removal
