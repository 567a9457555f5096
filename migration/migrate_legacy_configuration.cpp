#include "migration/migrate_legacy_configuration.h"

#include "migration/steps.h"
#include "migration/trust.h"
#include "outcome/outcome_lines.h"

namespace migration {

const ConfigurationPair kDataSources{"ODBC.preference", "odbc.ini",
                                     outcome::kOdbcIniImportForkFailed};
const ConfigurationPair kDrivers{"ODBC Installer.preference", "odbcinst.ini",
                                 outcome::kOdbcInstIniImportForkFailed};

StepEnd import(const StepContext& context, const ConfigurationPair& pair, const StepPaths& paths,
               const platform::UserEntry* account, ImportScope scope) {
  if (!context.tool_trusted) return StepEnd::stage_goes_on;
  const platform::ImportCommand command{kImportTool, paths.legacy.c_str(), paths.current.c_str(),
                                        scope == ImportScope::system, account};
  if (context.host.run_import(command) == platform::ImportStart::ran) return StepEnd::stage_goes_on;
  context.report.write(pair.fork_failed_line);
  return StepEnd::fork_failed;
}

outcome::StageResult migrate_legacy_configuration(std::string_view destination_prefix,
                                                  platform::ReportStream& report,
                                                  platform::MigrationHost& host) {
  const uid_t run_user = host.effective_user();
  // The tool is checked once: only root or the run's own account can change
  // a path that passed.
  const StepContext context{host, report, run_user, trusted_program(host, kImportTool, run_user)};
  const bool no_fork_failed = system_steps(context, destination_prefix) == StepEnd::stage_goes_on &&
                              account_steps(context) == StepEnd::stage_goes_on;
  return no_fork_failed ? outcome::StageResult::succeeded : outcome::StageResult::failed;
}

}  // namespace migration
