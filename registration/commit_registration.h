// The registration as one transaction: the driver manager works on staged
// copies of the configuration files (platform/staged_configuration.h); this
// stage checks that each change asked of it reads back from the copies
// exactly, then hands each live file the changes to our own entries alone.
//
//   stage_registration    before the first driver-manager call: lock, copy
//   ... the stages, their calls recorded (recording_installer.h) ...
//   commit_registration   check every asked change, then commit file by file
//
// Our entries are the sections the calls installed, removed or wrote whole
// (the drivers, "Local Zephrane"), their entries in "ODBC Drivers" and "ODBC
// Data Sources", and each key written on its own (a repointed Driver). Every
// other entry of a live file stays as the INI writer carries it, whatever
// the driver manager did to it in the copy, and what a peer wrote since the
// copy stays too.
#pragma once

#include <vector>

#include "outcome/stage_result.h"
#include "platform/report_stream.h"
#include "platform/staged_configuration.h"
#include "platform/system_log.h"
#include "registration/recording_installer.h"

namespace registration {

// Writes one failure line when the staging fails; nothing live has changed.
outcome::StageResult stage_registration(platform::StagedConfiguration& staging,
                                        platform::ReportStream& report);

// Checks the staged files against `asked` and commits. On failure one line
// names the file and the entry, and no live file changed after the check
// failed; a commit that fails names the live file. Ends the staging either
// way. Each live file committed gets a record, and so does each driver's
// usage count after the run where the driver manager keeps one.
outcome::StageResult commit_registration(const std::vector<AskedChange>& asked,
                                         platform::StagedConfiguration& staging,
                                         platform::ReportStream& report,
                                         platform::SystemLog& log = platform::no_system_log());

}  // namespace registration
