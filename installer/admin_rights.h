// Obtaining the administrator right before the run touches the system's
// ODBC configuration.
//
// With `command_line_install` set, nothing is asked and the run goes on with
// the rights the process has. Otherwise the right "system.privilege.admin" on
// prefix + "/Library/ODBC/odbcinst.ini" is asked for, first silently, then
// letting the user authenticate:
//   granted silently        -> proceed, this process does the work;
//   granted after asking    -> relaunched: a privileged copy was started with
//                              the same elements and writes its own line;
//   granted after asking,   -> refused, after the refusal line: without a
//   but no copy started        copy, nobody would write the run's line;
//   granted neither way     -> refused, after the refusal line.
// Two endings of our own:
//   - A prefix too long for the path buffer asks for nothing: the
//     destination-too-long line and refused, with no reference.
//   - An empty argument vector names no program to start, so a grant after
//     asking starts nothing: refused, as when the copy cannot be started.
// The reference, when one was created, is given back with every outcome.
#pragma once

#include <string_view>

#include "installer/command_line.h"
#include "platform/authorization.h"
#include "platform/report_stream.h"

namespace installer {

enum class RightsOutcome { proceed, relaunched, refused };

struct RightsResult {
  RightsOutcome outcome;
  platform::AuthorizationRef authorization;  // null when none was created
};

[[nodiscard]] RightsResult acquire_admin_rights(const ArgumentVector& arguments,
                                                std::string_view destination_prefix,
                                                bool command_line_install,
                                                platform::ReportStream& report,
                                                platform::Authorization& authorization);

// Frees the reference a rights stage gave back, if it gave one. After a
// hand-over, freeing it may wait for the privileged copy to end.
void release_admin_rights(platform::Authorization& authorization,
                          platform::AuthorizationRef reference);

}  // namespace installer
