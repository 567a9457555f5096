#include "registration/repair_data_sources.h"

#include <array>

#include "platform/fixed_buf.h"
#include "platform/odbc_files.h"
#include "registration/driver_binding.h"
#include "registration/driver_table.h"

namespace registration {

namespace {

using platform::ODBC_SYSTEM_DSN;
using platform::ODBC_USER_DSN;

using NameArea = std::array<char, kNameAreaSize>;

// Calls `visit` for each name of the list, up to the first empty one. The
// area's last two bytes are forced to NUL, so the walk ends inside it even
// when the driver manager filled it to the brim.
template <typename Visit>
void for_each_name(NameArea& names, Visit visit) {
  names[names.size() - 2] = '\0';
  names[names.size() - 1] = '\0';
  for (const char* name = names.data(); *name != '\0';) {
    const std::string_view current(name);
    visit(current);
    name += current.size() + 1;
  }
}

void list_section(platform::OdbcInstaller& odbc, std::uint16_t mode, const char* section,
                  NameArea& names) {
  // unixODBC does not always end the list with an empty name; a cleared
  // area makes whatever it leaves end with one.
  names.fill('\0');
  (void)odbc.SQLSetConfigMode(mode);
  (void)odbc.SQLGetPrivateProfileString(section, nullptr, "", names.data(), int(names.size()),
                                        kDataSourceFile);
}

// The driver manager's SQLWriteDSNToIni first drops the whole section of a
// data source of that name, so writing over an existing "Local Zephrane"
// would wipe the settings its user gave it. It is written only when it has
// neither a section with any key nor an entry under "ODBC Data Sources".
bool default_data_source_exists(platform::OdbcInstaller& odbc, std::uint16_t mode) {
  NameArea names;
  list_section(odbc, mode, kDefaultDataSource, names);
  if (names[0] != '\0') return true;

  bool listed = false;
  list_section(odbc, mode, kDataSourcesSection, names);
  for_each_name(names, [&](std::string_view name) {
    listed = listed || equal_ignoring_ascii_case(name, kDefaultDataSource);
  });
  return listed;
}

using ValueArea = std::array<char, kValueAreaSize>;

// The value of one key of one section in the mode given; empty when absent.
std::string_view read_value(platform::OdbcInstaller& odbc, std::uint16_t mode, const char* section,
                            const char* key, ValueArea& value) {
  value[0] = '\0';
  (void)odbc.SQLSetConfigMode(mode);
  (void)odbc.SQLGetPrivateProfileString(section, key, "", value.data(), int(value.size()),
                                        kDataSourceFile);
  value[value.size() - 1] = '\0';
  return value.data();
}

// Every write makes the driver manager rewrite the whole file, which loses
// comments and can cut other vendors' long values; so a Driver entry that
// already names the fresh library is left as it is.
void point_at_library(platform::OdbcInstaller& odbc, std::uint16_t mode, const char* data_source,
                      const DriverRow& driver, std::string_view prefix,
                      std::string_view current_library) {
  platform::PathBuf library;
  // Every prefix that passed registration fits here as well.
  if (!library.append_format(driver.library_path_format, prefix)) return;
  if (current_library == library.view()) return;
  (void)odbc.SQLSetConfigMode(mode);
  (void)odbc.SQLWritePrivateProfileString(data_source, "Driver", library.c_str(), kDataSourceFile);
}

// An existing default data source keeps every key but its Driver, which an
// upgrade points at the fresh library even when "ODBC Data Sources" does not
// list it. One that its user bound to another driver stays as it is. A new
// one is pointed at the library at once, so that the next run finds nothing
// to change.
void write_default_data_source(platform::OdbcInstaller& odbc, std::uint16_t mode,
                               std::string_view prefix) {
  if (!default_data_source_exists(odbc, mode)) {
    (void)odbc.SQLSetConfigMode(mode);
    (void)odbc.SQLWriteDSNToIni(kDefaultDataSource, kAnsiDriver.name.data());
  }
  ValueArea value;
  const std::string_view driver = read_value(odbc, mode, kDefaultDataSource, "Driver", value);
  if (bound_to_ansi_driver(driver)) {
    point_at_library(odbc, mode, kDefaultDataSource, kAnsiDriver, prefix, driver);
  }
}

void repair_pass(platform::OdbcInstaller& odbc, std::uint16_t mode, std::string_view prefix) {
  NameArea names;
  list_section(odbc, mode, kDataSourcesSection, names);
  for_each_name(names, [&](std::string_view name_view) {
    const char* name = name_view.data();  // NUL-terminated inside the area
    ValueArea value;
    const std::string_view driver_name = read_value(odbc, mode, kDataSourcesSection, name, value);
    for (const DriverRow& driver : kDriverTable) {
      if (equal_ignoring_ascii_case(driver_name, driver.name)) {
        ValueArea library;
        point_at_library(odbc, mode, name, driver, prefix,
                         read_value(odbc, mode, name, "Driver", library));
      }
    }
  });
}

}  // namespace

void repair_data_sources(std::uint16_t registration_mode, std::string_view destination_prefix,
                         platform::OdbcInstaller& odbc, platform::FileSystem& files) {
  write_default_data_source(odbc, registration_mode, destination_prefix);

  repair_pass(odbc, registration_mode, destination_prefix);
  if (registration_mode == ODBC_SYSTEM_DSN) repair_pass(odbc, ODBC_USER_DSN, destination_prefix);

  // Always the system-wide files, whatever the destination.
  (void)files.chmod(platform::kSystemOdbcIni, platform::kSystemConfigMode);
  (void)files.chmod(platform::kSystemOdbcInstIni, platform::kSystemConfigMode);
}

}  // namespace registration
