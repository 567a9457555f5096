#include "check/inspector.h"

namespace check::inspecting {

namespace {

// Where both driver managers, as the system's packages build them, keep the
// drivers their own installs register (unixODBC's SYSCONFDIR, iODBC's
// default SYSODBCINSTINI).
constexpr const char* kManagersOwnRegistry = "/etc/odbcinst.ini";

// How a driver's library path ends, wherever its bundle was installed.
std::string_view library_in_bundle(const registration::DriverRow& row) {
  constexpr std::string_view kBelowPrefix = "%s/Library/ODBC";
  return row.library_path_format.substr(kBelowPrefix.size());
}

// A data source is bound to one of the package's drivers when its "ODBC
// Data Sources" entry or its Driver entry names that driver, or its Driver
// entry is that driver's library wherever its bundle was installed: the
// setup's own default data source is not listed by every driver manager.
std::optional<std::size_t> bound_driver(const std::string* listed, const std::string* driver) {
  for (std::size_t i = 0; i < registration::kDriverTable.size(); ++i) {
    const registration::DriverRow& row = registration::kDriverTable[i];
    if ((listed != nullptr && same_name(*listed, row.name)) ||
        (driver != nullptr && (same_name(*driver, row.name) ||
                               std::string_view(*driver).ends_with(library_in_bundle(row))))) {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace

void Inspector::inspect_data_sources(ManagerView& view, const std::string& path, bool system,
                                     const std::string& account,
                                     const std::vector<std::string>& registries) {
  const ConfigFile& file = load(path);
  if (!file.read) return;
  const IniSection* listing = file.content.section(kDataSourcesSection);
  const auto visit = [&](const std::string& name) {
    const std::string* listed = listing != nullptr ? listing->value(name) : nullptr;
    const IniSection* section = file.content.section(name);
    const std::string* driver_value = section != nullptr ? section->value("Driver") : nullptr;
    const std::optional<std::size_t> ours = bound_driver(listed, driver_value);
    if (!ours) {
      if (driver_value != nullptr && !driver_value->empty()) {
        inspect_other_data_source(view, {name, system, account, path, *driver_value, ""},
                                  registries);
      }
      return;
    }
    const registration::DriverRow& row = registration::kDriverTable[*ours];
    DataSource source;
    source.name = name;
    source.system = system;
    source.account = account;
    source.file = path;
    source.driver = *ours;
    if (listed != nullptr) source.listed_as = *listed;
    if (driver_value != nullptr) source.driver_value = *driver_value;
    source.is_default = same_name(name, kDefaultDataSource);
    const ConfigFile* registry = nullptr;
    const std::string* registered = registered_driver(registries, row.name, &registry);
    if (driver_value != nullptr && same_name(*driver_value, row.name)) {
      source.points_at_registered = registered != nullptr;
      if (registered != nullptr) source.library = library(*registered, registry->path);
    } else if (driver_value != nullptr && !driver_value->empty()) {
      source.library = library(*driver_value, path);
      source.points_at_registered = registered != nullptr && *registered == *driver_value;
    }
    view.data_sources.push_back(std::move(source));
  };
  for (const IniSection& section : file.content.sections()) {
    if (is_list_section(section.name()) || same_name(section.name(), "ODBC")) continue;
    if (file.content.section(section.name()) != &section) continue;  // a repeated header
    visit(section.name());
  }
  if (listing == nullptr) return;
  for (const IniEntry& entry : listing->entries()) {
    if (file.content.section(entry.key) == nullptr && listing->value(entry.key) == &entry.value) {
      visit(entry.key);
    }
  }
}

// Another vendor's data source is noted when its library is missing: by
// its path, or by the driver its Driver entry names. Whether it is missing
// is known once the named paths have been looked at.
void Inspector::inspect_other_data_source(ManagerView& view, OtherDataSource other,
                                          const std::vector<std::string>& registries) {
  const std::size_t manager = std::size_t(&view - inspection_.managers.data());
  const std::string& value = other.driver_value;
  if (value.front() == '/') {
    other.missing = value;
    const Library named = library(value, other.file);
    other_candidates_.push_back({manager, std::move(other), named.looked_at_as});
    return;
  }
  // A driver manager's own installs register other vendors' drivers in its
  // own odbcinst.ini, which it reads wherever no variable of ours points it
  // elsewhere: a driver registered there only is registered all the same.
  std::vector<std::string> with_own = registries;
  with_own.emplace_back(kManagersOwnRegistry);
  const ConfigFile* registry = nullptr;
  if (const std::string* registered = registered_driver(with_own, value, &registry)) {
    if (registered->empty()) return;
    other.missing = *registered;
    const Library named = library(*registered, registry->path);
    other_candidates_.push_back({manager, std::move(other), named.looked_at_as});
    return;
  }
  other_candidates_.push_back({manager, std::move(other), std::nullopt});
}

}  // namespace check::inspecting
