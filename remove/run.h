// One removal run: the setup's rights stage, then the drivers and the
// default data source, then exactly one outcome line.
#pragma once

#include "installer/command_line.h"
#include "platform/authorization.h"
#include "platform/odbc_installer.h"
#include "platform/report_stream.h"
#include "platform/staged_configuration.h"
#include "platform/system_log.h"
#include "remove/command_line.h"

namespace removal {

// What the stages reach the operating system through. main() wires the real
// backends; tests wire fakes.
struct Services {
  platform::Authorization& authorization;
  platform::OdbcInstaller& odbc;  // also the lookup that finds the driver manager
  // Where the driver manager works: staged copies of the configuration
  // files, committed at the end of the run.
  platform::StagedConfiguration& configuration = platform::configuration_in_place();
  // Where the record of what the run did goes, apart from its outcome line.
  platform::SystemLog& log = platform::no_system_log();
  unsigned user = 0;  // the run's effective user id, as the records name it
};

// The first record of a removal: --all where given, destination, user.
void record_removal_start(const RemoveCommandLine& command_line, unsigned user,
                          platform::SystemLog& log);

// `arguments` are the process's own, handed unchanged to a privileged copy,
// which reads them again; `command_line` is what they ask for.
void run_remover(const installer::ArgumentVector& arguments, const RemoveCommandLine& command_line,
                 bool command_line_install, platform::ReportStream& report,
                 const Services& services);

}  // namespace removal
