// The run's outcome lines, byte for byte. Exactly one of them ends every run
// except one that has handed over to a privileged copy of itself.
#pragma once

#include <string_view>

namespace installer {

inline constexpr std::string_view kOutcomeOk = "OK\n";
inline constexpr std::string_view kOutcomeRightsRefused =
    "Failed (Cannot acquire the right privileges)\n";
inline constexpr std::string_view kOutcomeOdbcIniImportForkFailed =
    "Failed (Cannot migrate the system odbc.ini ... fork failed)\n";
inline constexpr std::string_view kOutcomeOdbcInstIniImportForkFailed =
    "Failed (Cannot migrate the system odbcinst.ini ... fork failed)\n";
inline constexpr std::string_view kOutcomeNoDriverManager =
    "Failed (No ODBC Driver Manager found)\n";
// A destination so long that a composed path or attribute list would not fit
// its fixed area. The run stops before registering anything.
inline constexpr std::string_view kOutcomeDestinationTooLong =
    "Failed (Install destination path too long)\n";
// The driver manager refused a driver but queued no error record saying why.
inline constexpr std::string_view kUnexplainedRefusal =
    "The driver manager refused the driver without giving a reason";

// "Failed (%s)\n" around the driver manager's message.
inline constexpr std::string_view kFailedOpen = "Failed (";
inline constexpr std::string_view kFailedClose = ")\n";

}  // namespace installer
