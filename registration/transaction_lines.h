// The outcome lines of the registration's transaction (commit_registration.h):
// what could not be staged, locked, checked or committed, and where.
#pragma once

#include <string_view>

namespace registration {

// "Failed (The driver manager did not write [<section>] <key> in <file>)\n"
inline constexpr std::string_view kNotWritten = "The driver manager did not write ";
// "Failed (The driver manager did not remove [<section>] <key> from <file>)\n"
inline constexpr std::string_view kNotRemoved = "The driver manager did not remove ";
inline constexpr std::string_view kInFile = " in ";
inline constexpr std::string_view kFromFile = " from ";
// "Failed (The driver manager changed <file>, which this run does not change)\n"
inline constexpr std::string_view kChangedOtherFile = "The driver manager changed ";
inline constexpr std::string_view kWhichStays = ", which this run does not change";
// "Failed (Cannot read the staged copy of <file>: <why>)\n"
inline constexpr std::string_view kCannotReadStaged = "Cannot read the staged copy of ";
// Where a call reached no file the run knows.
inline constexpr std::string_view kNoKnownFile = "a file this run does not know";

}  // namespace registration
