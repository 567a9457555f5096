// zephrane-odbc-setup: the installer package's companion. It is run in the
// package's install and upgrade phases, or by hand, and its exit status is 0
// whatever happens, even when the outcome line cannot be written; the line
// tells success from failure.
#include "installer/command_line.h"
#include "installer/run.h"
#include "platform/authorization_local.h"
#include "platform/destination_odbc.h"
#include "platform/environment.h"
#include "platform/file_system_posix.h"
#include "platform/migration_host_posix.h"
#include "platform/report_stream_stdio.h"

int main(int argc, char** argv) {
  // Before anything is started or written: the caller's signal settings
  // must not decide how children are waited for or whether a closed
  // standard error kills the run.
  platform::reset_inherited_signals();
  const bool command_line_install = platform::environment_has("COMMAND_LINE_INSTALL");
  platform::StdioReportStream report;

  platform::LocalAuthorization authorization;
  platform::PosixMigrationHost migration;
  // The driver manager is told before it loads where this run's files are,
  // by the same destination rule the stages apply.
  const installer::ArgumentVector arguments{argc, argv};
  const installer::Destination destination = installer::destination_prefix(arguments);
  platform::DestinationOdbc odbc(destination.given, destination.prefix);
  platform::PosixFileSystem files;
  const installer::Services services{authorization, migration, odbc.odbc(), files, odbc.staging()};

  installer::run_installer(arguments, command_line_install, report, services);
  return 0;
}
