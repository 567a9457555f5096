// Which driver a data source is bound to, by the rules both the setup and
// the removal apply to the default data source.
#pragma once

#include <string_view>

#include "registration/driver_table.h"

namespace registration {

// Driver managers compare driver and data-source names without regard to
// ASCII letter case; so do we.
inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// A Driver entry that names the ANSI driver, or that driver's library
// wherever its bundle was installed.
inline bool bound_to_ansi_driver(std::string_view driver) {
  return equal_ignoring_ascii_case(driver, kAnsiDriver.name) ||
         driver.ends_with(kAnsiLibraryInBundle);
}

}  // namespace registration
