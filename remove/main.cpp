// zephrane-odbc-remove: takes the package's drivers and default data source
// away again. A usage error is told on standard error with exit status 2
// before anything else is done; every other run ends with one outcome line
// and exit status 0, as the setup's runs do.
#include <cstdio>
#include <string_view>

#include "installer/command_line.h"
#include "installer/destination_check.h"
#include "outcome/logged_report.h"
#include "platform/authorization_local.h"
#include "platform/destination_odbc.h"
#include "platform/destination_path.h"
#include "platform/environment.h"
#include "platform/report_stream_stdio.h"
#include "platform/system_log_syslog.h"
#include "remove/command_line.h"
#include "remove/run.h"

#ifndef ZEPHRANE_VERSION
#define ZEPHRANE_VERSION "unknown"
#endif

namespace {

constexpr int kUsageErrorStatus = 2;

void print(std::FILE* stream, std::string_view text) {
  (void)std::fwrite(text.data(), 1, text.size(), stream);
}

int usage_error(const removal::RemoveCommandLine& command_line) {
  print(stderr, "zephrane-odbc-remove: ");
  print(stderr, command_line.problem);
  print(stderr, ": '");
  print(stderr, command_line.argument);
  print(stderr, "'\n");
  print(stderr, removal::kUsage);
  return kUsageErrorStatus;
}

}  // namespace

int main(int argc, char** argv) {
  const installer::ArgumentVector arguments{argc, argv};
  const removal::RemoveCommandLine command_line = removal::read_command_line(arguments);
  switch (command_line.request) {
    case removal::Request::usage_error: return usage_error(command_line);
    case removal::Request::help: print(stdout, removal::kHelp); return 0;
    case removal::Request::version:
      print(stdout, "zephrane-odbc-remove " ZEPHRANE_VERSION "\n");
      return 0;
    case removal::Request::remove: break;
  }

  platform::reset_inherited_signals();
  const bool command_line_install = platform::environment_has("COMMAND_LINE_INSTALL");
  platform::StdioReportStream report;
  // As in the setup: the destination is resolved once, before the rights
  // are asked for, and the removal works below what it resolved to.
  platform::SyslogSystemLog log("zephrane-odbc-remove");
  platform::ResolvedDestination resolved;
  removal::RemoveCommandLine checked = command_line;
  outcome::HeldReport refusal;
  if (installer::check_destination(command_line.destination, refusal, platform::resolve_destination,
                                   resolved, checked.destination) == outcome::StageResult::failed) {
    // Recorded too: the destination as it was given, then the line.
    removal::record_removal_start(command_line, platform::run_user_id(), log);
    outcome::LoggedReport logged(report, log);
    logged.write(refusal.held());
    return 0;
  }
  platform::LocalAuthorization authorization;
  authorization.record_refusals_to(log);
  platform::DestinationOdbc odbc(resolved);
  const removal::Services services{authorization, odbc.odbc(), odbc.staging(), log,
                                   platform::run_user_id()};

  removal::run_remover(arguments, checked, command_line_install, report, services);
  return 0;
}
