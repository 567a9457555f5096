// The package's two drivers, ANSI first. Registration and data-source repair
// both read this table; "%s" stands for the destination prefix.
#pragma once

#include <array>
#include <string_view>

namespace registration {

struct DriverRow {
  std::string_view name;
  // The driver-description entries handed to the driver manager, in order:
  // the description (the driver name), then Driver= and Setup=.
  std::array<std::string_view, 3> attribute_templates;
  // The value part of the Driver= template, written into data sources.
  std::string_view library_path_format;
};

inline constexpr std::array<DriverRow, 2> kDriverTable{{
    {
        "Halvoren Zephrane ODBC Driver",
        {
            "Halvoren Zephrane ODBC Driver",
            "Driver=%s/Library/ODBC/Halvoren Zephrane ODBC Driver.bundle/Contents/MacOS/"
            "zephodbc_r.so",
            "Setup=%s/Library/ODBC/Halvoren Zephrane ODBC Driver.bundle/Contents/MacOS/"
            "Halvoren Zephrane ODBC Driver",
        },
        "%s/Library/ODBC/Halvoren Zephrane ODBC Driver.bundle/Contents/MacOS/zephodbc_r.so",
    },
    {
        "Halvoren Zephrane ODBC Driver (Unicode)",
        {
            "Halvoren Zephrane ODBC Driver (Unicode)",
            "Driver=%s/Library/ODBC/Halvoren Zephrane ODBC Driver (Unicode).bundle/Contents/"
            "MacOS/zephodbcu_r.so",
            "Setup=%s/Library/ODBC/Halvoren Zephrane ODBC Driver (Unicode).bundle/Contents/"
            "MacOS/Halvoren Zephrane ODBC Driver (Unicode)",
        },
        "%s/Library/ODBC/Halvoren Zephrane ODBC Driver (Unicode).bundle/Contents/MacOS/"
        "zephodbcu_r.so",
    },
}};

inline constexpr const DriverRow& kAnsiDriver = kDriverTable[0];
// How the ANSI driver's library path ends wherever its bundle was installed.
inline constexpr std::string_view kAnsiLibraryInBundle =
    "/Halvoren Zephrane ODBC Driver.bundle/Contents/MacOS/zephodbc_r.so";
inline constexpr const DriverRow& kUnicodeDriver = kDriverTable[1];

}  // namespace registration
