#include "installer/run.h"

#include "installer/admin_rights.h"
#include "migration/migrate_legacy_configuration.h"
#include "outcome/logged_report.h"
#include "outcome/outcome_lines.h"
#include "outcome/stage_result.h"
#include "registration/commit_registration.h"
#include "registration/recording_installer.h"
#include "registration/register_drivers.h"
#include "registration/repair_data_sources.h"

namespace installer {

namespace {

using outcome::StageResult;

// A destination spelled through a folder another account controls is that
// account's tree, whatever it resolved to. The migration, which works with
// root's rights and judges the resolved path alone, would take a root-owned
// tree there ("/" itself, a root-owned volume behind the account's link) for
// root's and prepare its files as root. It is left out; the account's own
// calls then meet only what the account may write.
bool migration_would_take_it_for_roots(const Destination& destination) {
  return destination.given && destination.through_others;
}

// The three work stages, the driver manager's two working on staged copies
// of the configuration that the last step checks and commits. Each one that
// fails has written its own line.
StageResult run_work_stages(const Destination& destination, platform::ReportStream& report,
                            const Services& services) {
  if (!migration_would_take_it_for_roots(destination) &&
      migration::migrate_legacy_configuration(destination.prefix, report, services.migration,
                                              services.log) == StageResult::failed) {
    return StageResult::failed;
  }
  if (registration::stage_registration(services.configuration, report) == StageResult::failed) {
    return StageResult::failed;
  }
  registration::RecordingInstaller odbc(services.odbc);
  const registration::RegistrationResult registered =
      registration::register_drivers(destination.given, destination.prefix, report, odbc);
  if (registered.result == StageResult::failed) return StageResult::failed;
  if (registration::repair_data_sources(registered.mode, destination.prefix, report, odbc,
                                        services.files, services.log) == StageResult::failed) {
    return StageResult::failed;
  }
  return registration::commit_registration(odbc.asked(), services.configuration, report,
                                           services.log);
}

}  // namespace

void record_run_start(const ArgumentVector& arguments, std::string_view destination, unsigned user,
                      platform::SystemLog& log) {
  platform::LogRecord record;
  record.text("start: zephrane-odbc-setup");
  if (arguments.count > 1 && arguments.elements[1] != nullptr) {
    record.text(" ").name(arguments.elements[1]);
  }
  record.text(", destination ").name(destination).text(", user ").number(user);
  log.record(platform::LogTopic::run, record.view());
}

void run_installer(const ArgumentVector& arguments, const Destination& destination,
                   bool command_line_install, platform::ReportStream& stream,
                   const Services& services) {
  record_run_start(arguments, destination.given ? destination.prefix : std::string_view("/"),
                   services.migration.effective_user(), services.log);
  // Whatever line ends the run also ends its record.
  outcome::LoggedReport report(stream, services.log);
  const RightsResult rights = acquire_admin_rights(
      arguments, destination.prefix, command_line_install, report, services.authorization);
  if (rights.outcome == RightsOutcome::refused) return;
  if (rights.outcome == RightsOutcome::relaunched) {
    // The privileged copy is a run of its own and writes its own outcome
    // line. Freeing the reference may wait for the copy to end.
    release_admin_rights(services.authorization, rights.authorization);
    return;
  }

  if (run_has_work(arguments) &&
      run_work_stages(destination, report, services) == StageResult::failed) {
    // The stream is left open: the process exit flushes what was written.
    release_admin_rights(services.authorization, rights.authorization);
    return;
  }

  release_admin_rights(services.authorization, rights.authorization);
  report.write(outcome::kOk);
  report.close_unless_standard_error();
}

}  // namespace installer
