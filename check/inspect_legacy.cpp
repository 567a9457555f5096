#include "check/inspector.h"

namespace check::inspecting {

// A legacy file counts as imported when every section of it that holds
// something, data source or driver, has a section of that name in the
// current file; the import carries whole sections over, and the driver
// managers may reformat, but never drop, them.
void Inspector::inspect_legacy(const std::string& base, const Home* home) {
  struct Pair {
    const char* legacy;
    const char* current;
  };
  constexpr Pair kPairs[] = {{"ODBC.preference", "odbc.ini"},
                             {"ODBC Installer.preference", "odbcinst.ini"}};
  for (const Pair& pair : kPairs) {
    const std::string legacy_path = base + "/Library/Preferences/" + pair.legacy;
    const ConfigFile& legacy = load(legacy_path);
    if (!legacy.read) continue;
    const std::string current_path = base + "/Library/ODBC/" + pair.current;
    const ConfigFile& current = load(current_path);
    LegacyFile record{home == nullptr, home != nullptr ? home->account : "",
                      legacy_path,     current_path,
                      current.read,    {}};
    for (const IniSection& section : legacy.content.sections()) {
      if (section.entries().empty() || is_list_section(section.name())) continue;
      if (!current.read || current.content.section(section.name()) == nullptr) {
        record.missing_sections.push_back(section.name());
      }
    }
    if (!record.missing_sections.empty()) inspection_.legacy_files.push_back(std::move(record));
  }
}

}  // namespace check::inspecting
