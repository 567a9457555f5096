// The install destination, checked and resolved before the run touches
// anything, the rights request included: the setup and the removal both
// start here.
//
// Refused, with one failure line:
//   - a destination holding a byte below 0x20 or 0x7f: a driver manager
//     writes such a byte into its files as it is, where a newline starts a
//     key of the caller's choosing;
//   - one that cannot be resolved (missing, no folder, a loop of links, no
//     search right, deeper than a path buffer holds):
//     "Failed (Cannot use <destination>: <strerror>)";
//   - one whose longest registered value or configuration-file path would
//     not be stored whole by the driver managers:
//     "Failed (Install destination path too long)".
// The destination in a line has every byte that is not printable UTF-8
// written as \xNN, and a backslash doubled.
//
// Otherwise the destination is resolved once (platform/destination_path.h)
// and every later step uses that resolved prefix.
#pragma once

#include <cstddef>
#include <string_view>

#include "installer/command_line.h"
#include "outcome/stage_result.h"
#include "platform/destination_path.h"
#include "platform/report_stream.h"

namespace installer {

// unixODBC 2.3.11 cuts every value of 1,000 bytes or more when it writes a
// file; iODBC 3.52.9 keeps 1,115 bytes whole. Measured: 999 bytes is the
// longest value both keep.
inline constexpr std::size_t kLongestStoredValue = 999;
// iODBC 3.52.9 opens a configuration file of 1,024 bytes or more under a cut
// name ("odbcinst.ini\x02"); unixODBC takes longer ones. Measured: 1,023 is
// the longest path both open as given.
inline constexpr std::size_t kLongestConfigFilePath = 1023;

// Whether every value the setup registers with `resolved_prefix` (the
// Driver= and Setup= of both drivers, a data source's Driver) and both
// configuration files below it fit what the driver managers store whole.
[[nodiscard]] bool fits_driver_managers(std::string_view resolved_prefix);

// A failure line naming a destination: room for one that fills a path
// buffer with every byte escaped.
using FailureLine = platform::FixedBuf<4 * platform::kPathBufferSize + 256>;

// Appends `text` with every byte that is not printable UTF-8 as \xNN and
// "\" as "\\"; false, with `line` as it was, when it does not fit.
[[nodiscard]] bool append_printable(FailureLine& line, std::string_view text);

// The resolver: 0, or the errno that ended the lookup (platform/destination_path.h).
using ResolveDestination = int (*)(std::string_view spelled, platform::ResolvedDestination& out);

// `spelled` is the destination as the command line gives it. On succeeded,
// `resolved` holds the one resolution the run works with and `destination`
// views it; on failed the line is written and both are untouched.
[[nodiscard]] outcome::StageResult check_destination(const Destination& spelled,
                                                     platform::ReportStream& report,
                                                     ResolveDestination resolve,
                                                     platform::ResolvedDestination& resolved,
                                                     Destination& destination);

}  // namespace installer
