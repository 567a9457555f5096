// What the package's drivers are called and where their libraries live, as
// tests expect to find them. Written out here rather than taken from the
// driver table, so that a change to the table shows up as a failing test.
#pragma once

#include <string>

namespace expected {

inline constexpr const char* kAnsi = "Halvoren Zephrane ODBC Driver";
inline constexpr const char* kUnicode = "Halvoren Zephrane ODBC Driver (Unicode)";
inline const std::string kAnsiLibrary =
    "/Library/ODBC/Halvoren Zephrane ODBC Driver.bundle/Contents/MacOS/zephodbc_r.so";
inline const std::string kUnicodeLibrary =
    "/Library/ODBC/Halvoren Zephrane ODBC Driver (Unicode).bundle/Contents/MacOS/zephodbcu_r.so";

}  // namespace expected
