// What the system's and the accounts' steps of the migration share: the two
// pairs of legacy and current files, and the hand-over to the import tool.
#pragma once

#include <string_view>

#include "platform/fixed_buf.h"
#include "platform/migration_host.h"
#include "platform/report_stream.h"
#include "platform/system_log.h"

namespace migration {

// The driver manager's import tool, run by this path and never searched for.
inline constexpr const char* kImportTool = "/Library/Application Support/Quenthal/bin/odbcimport";

// One legacy file and the current file its configuration goes into.
struct ConfigurationPair {
  const char* legacy_name;   // in Library/Preferences
  const char* current_name;  // in Library/ODBC
  std::string_view fork_failed_line;
};

extern const ConfigurationPair kDataSources;
extern const ConfigurationPair kDrivers;

// How a step ended: the stage goes on with its next step (also after a
// skipped or failed import), or no child could be made for an import, which
// ends the stage with that import's line.
enum class StepEnd { stage_goes_on, fork_failed };

// What every step of one run knows: whom it may trust, and whether the
// import tool is fit to be run at all.
struct StepContext {
  platform::MigrationHost& host;
  platform::ReportStream& report;
  uid_t run_user;
  bool tool_trusted;
  platform::SystemLog& log;
};

// A step whose paths would not fit their areas is skipped whole: a shortened
// path would name some other file.
struct StepPaths {
  platform::PathBuf legacy;
  platform::PathBuf current;

  [[nodiscard]] bool build(std::string_view base, const ConfigurationPair& pair) {
    return legacy.assign(base) && legacy.append("/Library/Preferences/") &&
           legacy.append(pair.legacy_name) && current.assign(base) &&
           current.append("/Library/ODBC/") && current.append(pair.current_name);
  }
};

// Whose pair an import carries: the system's imports, and only they, carry
// "-system", also where they run as the account that owns the tree.
enum class ImportScope { system, account };

// Runs the tool on the step's paths, as `account` or, when it is null, with
// the run's rights. A tool that is not fit to run is not run, and the step
// goes on as after a failed import.
[[nodiscard]] StepEnd import(const StepContext& context, const ConfigurationPair& pair,
                             const StepPaths& paths, const platform::UserEntry* account,
                             ImportScope scope);

// Why the legacy file `name` in the open folder `preferences` is not to be
// imported: null when it is a plain file reached without a link (its facts
// then in `facts`), empty when there is none, else the reason for the record.
[[nodiscard]] const char* legacy_file_refusal(platform::MigrationHost& host, int preferences,
                                              const char* name, platform::FileFacts& facts);

// The record of a legacy file that is there and is left out, and why.
void record_skipped(const StepContext& context, const StepPaths& paths, std::string_view why);

[[nodiscard]] StepEnd system_steps(const StepContext& context, std::string_view prefix);
[[nodiscard]] StepEnd account_steps(const StepContext& context);

}  // namespace migration
