// The removal's own outcome lines. It shares "OK\n" and the rights, driver
// manager and destination lines with the setup (outcome/outcome_lines.h);
// these say what it could not take away, then why.
#pragma once

#include <string_view>

#include "outcome/outcome_lines.h"

namespace removal {

// "Failed (Cannot remove the driver <name>: <why>)\n"
inline constexpr std::string_view kCannotRemoveDriver = "Cannot remove the driver ";
// "Failed (Cannot remove the data source Local Zephrane: <why>)\n"
inline constexpr std::string_view kCannotRemoveDataSource = "Cannot remove the data source ";
// "Failed (Cannot read the data source Local Zephrane: <why>)\n"
inline constexpr std::string_view kCannotReadDataSource = outcome::kCannotReadDataSource;
inline constexpr std::string_view kReasonFollows = outcome::kReasonFollows;

// Why, when the driver manager refused a call without queuing an error record.
inline constexpr std::string_view kNoReasonGiven = outcome::kNoReasonGiven;
// A removal that left the drivers to the other installs the driver manager
// still counts: it succeeded, so the line begins with "OK", and it says what
// stays and how to take the drivers away whole.
// "OK (usage count <n> left: the drivers stay; --all removes them)\n"
inline constexpr std::string_view kOkCountLeft = "OK (usage count ";
inline constexpr std::string_view kOkCountLeftEnd =
    " left: the drivers stay; --all removes them)\n";

// Why, when the driver manager still counts users of a driver after `--all`
// set its count to one and removed it.
inline constexpr std::string_view kCountStaysAboveZero = "its usage count stays above zero";

}  // namespace removal
