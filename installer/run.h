// One pass of the installer companion: rights, then the three work stages in
// their fixed order, then exactly one outcome line.
#pragma once

#include "installer/command_line.h"
#include "platform/authorization.h"
#include "platform/file_system.h"
#include "platform/migration_host.h"
#include "platform/odbc_installer.h"
#include "platform/report_stream.h"
#include "platform/staged_configuration.h"
#include "platform/system_log.h"

namespace installer {

// Everything the stages reach the operating system through. main() wires the
// real backends; tests wire fakes.
struct Services {
  platform::Authorization& authorization;
  platform::MigrationHost& migration;
  platform::OdbcInstaller& odbc;  // also the lookup that finds the driver manager
  platform::FileSystem& files;
  // Where the driver manager works: staged copies of the configuration
  // files, committed at the end of the pass.
  platform::StagedConfiguration& configuration = platform::configuration_in_place();
  // Where the record of what the run did goes, apart from its outcome line.
  platform::SystemLog& log = platform::no_system_log();
};

// The first record of a run: program, phase, destination as shown, user.
void record_run_start(const ArgumentVector& arguments, std::string_view destination, unsigned user,
                      platform::SystemLog& log);

// `destination` is element 2 as checked and resolved before the run
// (destination_check.h); every stage works below its prefix.
void run_installer(const ArgumentVector& arguments, const Destination& destination,
                   bool command_line_install, platform::ReportStream& report,
                   const Services& services);

}  // namespace installer
