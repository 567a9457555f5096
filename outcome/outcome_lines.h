// The run's outcome lines, byte for byte. Exactly one of them ends every run
// except one that has handed over to a privileged copy of itself. The stage
// that fails writes its line; the run flow writes "OK".
#pragma once

#include <string_view>

namespace outcome {

inline constexpr std::string_view kOk = "OK\n";

// The rights stage: neither request granted, or no privileged copy started.
inline constexpr std::string_view kRightsRefused = "Failed (Cannot acquire the right privileges)\n";

// The migration: no child could be made for one of the system's imports or
// an account's.
inline constexpr std::string_view kOdbcIniImportForkFailed =
    "Failed (Cannot migrate the system odbc.ini ... fork failed)\n";
inline constexpr std::string_view kOdbcInstIniImportForkFailed =
    "Failed (Cannot migrate the system odbcinst.ini ... fork failed)\n";

// Registration: the driver manager's installer framework is not there.
inline constexpr std::string_view kNoDriverManager = "Failed (No ODBC Driver Manager found)\n";

// A destination so long that a composed path or attribute list would not fit
// its fixed area. The run stops before registering anything.
inline constexpr std::string_view kDestinationTooLong =
    "Failed (Install destination path too long)\n";

// A destination refused before anything is touched:
// "Failed (Cannot use <destination>: <why>)\n", the destination escaped
// where it is not printable, and <why> the system's text for the error that
// ended its lookup, or this one for a control byte in it.
inline constexpr std::string_view kCannotUse = "Cannot use ";
inline constexpr std::string_view kControlByte = "it holds a control character";

// A driver-manager call that failed, as the stages name it in their failure
// lines: "Failed (<what><entry>: <the driver manager's message>)\n".
inline constexpr std::string_view kCannotRegisterDriver = "Cannot register the driver ";
inline constexpr std::string_view kCannotWriteDataSource = "Cannot write the data source ";
inline constexpr std::string_view kCannotReadDataSource = "Cannot read the data source ";
// Followed by "system" or "user", then " data sources".
inline constexpr std::string_view kCannotList = "Cannot list the ";
inline constexpr std::string_view kReasonFollows = ": ";
// The reason when the driver manager failed a call but queued no error
// record saying why.
inline constexpr std::string_view kNoReasonGiven = "the driver manager gave no reason";

// What frames a failure line whose reason comes from elsewhere, such as the
// driver manager's own message: "Failed (REASON)\n".
inline constexpr std::string_view kFailureLinePrefix = "Failed (";
inline constexpr std::string_view kFailureLineSuffix = ")\n";

}  // namespace outcome
