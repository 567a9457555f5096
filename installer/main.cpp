// zephrane-odbc-setup: the installer package's companion. It is run in the
// package's install and upgrade phases, or by hand, and its exit status is 0
// whatever happens, even when the outcome line cannot be written; the line
// tells success from failure.
#include <cstdio>
#include <string_view>

#include "installer/command_line.h"
#include "installer/destination_check.h"
#include "installer/run.h"
#include "outcome/logged_report.h"
#include "platform/authorization_local.h"
#include "platform/destination_odbc.h"
#include "platform/destination_path.h"
#include "platform/environment.h"
#include "platform/file_system_posix.h"
#include "platform/migration_host_posix.h"
#include "platform/report_stream_stdio.h"
#include "platform/system_log_syslog.h"

#ifndef ZEPHRANE_VERSION
#define ZEPHRANE_VERSION "unknown"
#endif

namespace {

// "--help" and "--version" alone are answered before anything is asked
// for, opened or written: no rights, no report stream, no outcome line.
bool answered_information_request(const installer::ArgumentVector& arguments) {
  std::string_view text;
  switch (installer::information_request(arguments)) {
    case installer::InformationRequest::none: return false;
    case installer::InformationRequest::help: text = installer::kSetupHelp; break;
    case installer::InformationRequest::version:
      text = "zephrane-odbc-setup " ZEPHRANE_VERSION "\n";
      break;
  }
  (void)std::fwrite(text.data(), 1, text.size(), stdout);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is started or written: the caller's signal settings
  // must not decide how children are waited for or whether a closed
  // standard error (or, for the help, standard output) kills the run.
  platform::reset_inherited_signals();
  if (answered_information_request(installer::ArgumentVector{argc, argv})) return 0;
  const bool command_line_install = platform::environment_has("COMMAND_LINE_INSTALL");
  platform::StdioReportStream report;
  platform::SyslogSystemLog log("zephrane-odbc-setup");

  // The destination is resolved once, before anything is asked for or
  // touched; a refused one ends the run with its line.
  const installer::ArgumentVector arguments{argc, argv};
  platform::ResolvedDestination resolved;
  installer::Destination destination{};
  const installer::Destination spelled = installer::destination_prefix(arguments);
  outcome::HeldReport refusal;
  if (installer::check_destination(spelled, refusal, platform::resolve_destination, resolved,
                                   destination) == outcome::StageResult::failed) {
    // Recorded too: the destination as it was given, then the line.
    installer::record_run_start(arguments, spelled.prefix, platform::run_user_id(), log);
    outcome::LoggedReport logged(report, log);
    logged.write(refusal.held());
    return 0;
  }

  platform::LocalAuthorization authorization;
  authorization.record_refusals_to(log);
  platform::PosixMigrationHost migration(log);
  // The driver manager is told before it loads where this run's files are.
  platform::DestinationOdbc odbc(resolved);
  platform::PosixFileSystem files;
  const installer::Services services{authorization, migration,      odbc.odbc(),
                                     files,         odbc.staging(), log};

  installer::run_installer(arguments, destination, command_line_install, report, services);
  return 0;
}
