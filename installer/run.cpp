#include "installer/run.h"

#include "installer/admin_rights.h"
#include "migration/migrate_legacy_configuration.h"
#include "outcome/outcome_lines.h"
#include "outcome/stage_result.h"
#include "registration/commit_registration.h"
#include "registration/recording_installer.h"
#include "registration/register_drivers.h"
#include "registration/repair_data_sources.h"

namespace installer {

namespace {

using outcome::StageResult;

// The three work stages, the driver manager's two working on staged copies
// of the configuration that the last step checks and commits. Each one that
// fails has written its own line.
StageResult run_work_stages(const ArgumentVector& arguments, platform::ReportStream& report,
                            const Services& services) {
  if (migration::migrate_legacy_configuration(destination_prefix(arguments).prefix, report,
                                              services.migration) == StageResult::failed) {
    return StageResult::failed;
  }
  if (registration::stage_registration(services.configuration, report) == StageResult::failed) {
    return StageResult::failed;
  }
  registration::RecordingInstaller odbc(services.odbc);
  const Destination destination = destination_prefix(arguments);
  const registration::RegistrationResult registered =
      registration::register_drivers(destination.given, destination.prefix, report, odbc);
  if (registered.result == StageResult::failed) return StageResult::failed;
  registration::repair_data_sources(registered.mode, destination.prefix, odbc, services.files);
  return registration::commit_registration(odbc.asked(), services.configuration, report);
}

}  // namespace

void run_installer(const ArgumentVector& arguments, bool command_line_install,
                   platform::ReportStream& report, const Services& services) {
  const RightsResult rights =
      acquire_admin_rights(arguments, destination_prefix(arguments).prefix, command_line_install,
                           report, services.authorization);
  if (rights.outcome == RightsOutcome::refused) return;
  if (rights.outcome == RightsOutcome::relaunched) {
    // The privileged copy is a run of its own and writes its own outcome
    // line. Freeing the reference may wait for the copy to end.
    release_admin_rights(services.authorization, rights.authorization);
    return;
  }

  if (run_has_work(arguments) &&
      run_work_stages(arguments, report, services) == StageResult::failed) {
    // The stream is left open: the process exit flushes what was written.
    release_admin_rights(services.authorization, rights.authorization);
    return;
  }

  release_admin_rights(services.authorization, rights.authorization);
  report.write(outcome::kOk);
  report.close_unless_standard_error();
}

}  // namespace installer
