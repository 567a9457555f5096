/*
 * Carries out the migration stage: it settles once whether the import tool may run, takes the
 * system's steps, then the accounts', and folds their ends into one stage result. Both kinds of
 * step come back here, first to legacy_file_refusal() to vet a legacy file and then to import() to
 * start the tool. What became of an import goes to the system log; the report gets a line only
 * when no child could be made.
 */
#include "migration/migrate_legacy_configuration.h"

#include <sys/stat.h>

#include "migration/steps.h"
#include "migration/trust.h"
#include "outcome/outcome_lines.h"

namespace migration {

// The extern declarations in steps.h must come before these definitions: a const at namespace
// scope is otherwise local to its file, and the step files could not link to it.
const ConfigurationPair kDataSources{"ODBC.preference", "odbc.ini",
                                     outcome::kOdbcIniImportForkFailed};
const ConfigurationPair kDrivers{"ODBC Installer.preference", "odbcinst.ini",
                                 outcome::kOdbcInstIniImportForkFailed};

namespace {

// The meaning of `end.status` follows `end.kind`: an exit status, a signal number or a number of
// seconds. An exit with 3 therefore begins "import failed: " and closes with " (exit status 3)".
void record_import(const StepContext& context, const StepPaths& paths,
                   const platform::UserEntry* account, const platform::ImportEnd& end) {
  platform::LogRecord record;
  switch (end.kind) {
    case platform::ImportEnd::exited:
      record.text(end.status == 0 ? "import ran: " : "import failed: ");
      break;
    case platform::ImportEnd::signalled: record.text("import failed: "); break;
    case platform::ImportEnd::killed_at_deadline: record.text("import killed: "); break;
    case platform::ImportEnd::unknown: record.text("import ended: "); break;
  }
  record.name(paths.legacy.view()).text(" into ").name(paths.current.view());
  if (account != nullptr) {
    record.text(" as ");
    // The name is null when a tree's owner is not in the user database, so the uid stands in for
    // it.
    if (account->name != nullptr) {
      record.name(account->name);
    } else {
      record.text("uid ").number(account->uid);
    }
  }
  switch (end.kind) {
    case platform::ImportEnd::exited:
      if (end.status != 0) record.text(" (exit status ").number(end.status).text(")");
      break;
    case platform::ImportEnd::signalled:
      record.text(" (ended by signal ").number(end.status).text(")");
      break;
    case platform::ImportEnd::killed_at_deadline:
      record.text(" (still running after ").number(end.status).text(" s)");
      break;
    case platform::ImportEnd::unknown: record.text(" (its status is unknown)"); break;
  }
  context.log.record(platform::LogTopic::run, record.view());
}

}  // namespace

const char* legacy_file_refusal(platform::MigrationHost& host, int preferences, const char* name,
                                platform::FileFacts& facts) {
  const platform::UniqueFd legacy(host, host.open_file_at(preferences, name));
  if (!legacy.valid()) {
    // The open has already failed; this second look only picks the reason. A file gone by now
    // counts as absent and gets no record.
    switch (host.presence_at(preferences, name)) {
      case platform::Presence::absent: return "";
      case platform::Presence::symbolic_link: return "it is a symbolic link";
      case platform::Presence::present: return "it cannot be opened";
    }
  }
  if (!host.facts(legacy.get(), facts)) return "it cannot be examined";
  if (!S_ISREG(facts.mode)) return "it is not a regular file";
  // The type was checked just above, so what fails here is a regular file with further hard links.
  if (!is_single_regular_file(facts)) return "it has more than one name";
  return nullptr;
}

void record_skipped(const StepContext& context, const StepPaths& paths, std::string_view why) {
  platform::LogRecord record;
  record.text("import skipped: ").name(paths.legacy.view()).text(" (").text(why).text(")");
  context.log.record(platform::LogTopic::run, record.view());
}

StepEnd import(const StepContext& context, const ConfigurationPair& pair, const StepPaths& paths,
               const platform::UserEntry* account, ImportScope scope) {
  if (!context.tool_trusted) {
    record_skipped(context, paths, "the import tool is missing or may be changed by others");
    return StepEnd::stage_goes_on;
  }
  const platform::ImportCommand command{kImportTool, paths.legacy.c_str(), paths.current.c_str(),
                                        scope == ImportScope::system, account};
  platform::ImportEnd end;
  // A tool that ran and failed, or was killed, still lets the stage go on.
  if (context.host.run_import(command, end) == platform::ImportStart::ran) {
    record_import(context, paths, account, end);
    return StepEnd::stage_goes_on;
  }
  context.report.write(pair.fork_failed_line);
  return StepEnd::fork_failed;
}

outcome::StageResult migrate_legacy_configuration(std::string_view destination_prefix,
                                                  platform::ReportStream& report,
                                                  platform::MigrationHost& host,
                                                  platform::SystemLog& log) {
  const uid_t run_user = host.effective_user();
  // The tool is checked once: only root or the run's own account can change
  // a path that passed.
  const StepContext context{host, report, run_user, trusted_program(host, kImportTool, run_user),
                            log};
  // The && keeps the accounts' steps from starting after a fork failure in the system's, so the
  // stage reports at most one such line.
  const bool no_fork_failed = system_steps(context, destination_prefix) == StepEnd::stage_goes_on &&
                              account_steps(context) == StepEnd::stage_goes_on;
  return no_fork_failed ? outcome::StageResult::succeeded : outcome::StageResult::failed;
}

}  // namespace migration
