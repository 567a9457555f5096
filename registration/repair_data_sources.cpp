#include "registration/repair_data_sources.h"

#include <array>
#include <string>

#include "outcome/outcome_lines.h"
#include "platform/fixed_buf.h"
#include "platform/odbc_files.h"
#include "registration/driver_binding.h"
#include "registration/driver_table.h"
#include "registration/installer_refusal.h"

namespace registration {

namespace {

using outcome::StageResult;
using platform::ODBC_SYSTEM_DSN;
using platform::ODBC_USER_DSN;

using ValueArea = std::array<char, kValueAreaSize>;

// The driver-manager calls of the stage, each of which either works or
// writes the stage's one failure line and says so.
class Calls {
 public:
  Calls(platform::OdbcInstaller& odbc, platform::ReportStream& report)
      : odbc_(odbc), report_(report) {}

  // The names of the data sources of `mode`.
  [[nodiscard]] bool list_data_sources(std::uint16_t mode, NameList& names) {
    const std::string_view which =
        mode == ODBC_SYSTEM_DSN ? "system data sources" : "user data sources";
    return listed(names.list(odbc_, mode, kDataSourcesSection, kDataSourceFile),
                  outcome::kCannotList, which);
  }

  // The keys of one data source's section.
  [[nodiscard]] bool list_keys(std::uint16_t mode, const char* data_source, NameList& keys) {
    return listed(keys.list(odbc_, mode, data_source, kDataSourceFile),
                  outcome::kCannotReadDataSource, data_source);
  }

  // The value of one key of one section; empty when absent. `data_source`
  // names the entry the value is read for.
  [[nodiscard]] bool read_value(std::uint16_t mode, const char* section, const char* key,
                                const char* data_source, ValueArea& value, std::string_view& read) {
    value[0] = '\0';
    if (!odbc_.SQLSetConfigMode(mode)) return fail(outcome::kCannotReadDataSource, data_source);
    if (odbc_.SQLGetPrivateProfileString(section, key, "", value.data(), int(value.size()),
                                         kDataSourceFile) < 0) {
      if (!read_found_nothing(outcome::kCannotReadDataSource, data_source)) return false;
      value[0] = '\0';
    }
    value[value.size() - 1] = '\0';
    read = value.data();
    return true;
  }

  [[nodiscard]] bool write_data_source(std::uint16_t mode, const char* data_source,
                                       const char* driver) {
    return (odbc_.SQLSetConfigMode(mode) && odbc_.SQLWriteDSNToIni(data_source, driver)) ||
           fail(outcome::kCannotWriteDataSource, data_source);
  }

  [[nodiscard]] bool write_driver_entry(std::uint16_t mode, const char* data_source,
                                        const char* library) {
    return (odbc_.SQLSetConfigMode(mode) &&
            odbc_.SQLWritePrivateProfileString(data_source, "Driver", library, kDataSourceFile)) ||
           fail(outcome::kCannotWriteDataSource, data_source);
  }

 private:
  bool fail(std::string_view what, std::string_view entry) {
    report_call_failure(odbc_, report_, what, entry);
    return false;
  }

  // A read that the driver manager failed for want of its file or section
  // found nothing, as a missing file counts as empty; any other failure is
  // reported.
  bool read_found_nothing(std::string_view what, std::string_view entry) {
    const InstallerError error = take_installer_error(odbc_);
    if (registration::read_found_nothing(error)) return true;
    report_call_failure(error, report_, what, entry);
    return false;
  }

  bool listed(NameList::Listing listing, std::string_view what, std::string_view entry) {
    switch (listing) {
      case NameList::Listing::whole: return true;
      case NameList::Listing::mode_failed: return fail(what, entry);
      case NameList::Listing::failed: return read_found_nothing(what, entry);
      case NameList::Listing::too_long: return fail_with(what, entry, kTooManyNames);
      case NameList::Listing::no_memory: return fail_with(what, entry, kNoRoomForNames);
    }
    return false;
  }

  bool fail_with(std::string_view what, std::string_view entry, std::string_view reason) {
    report_entry_failure(report_, what, entry, reason);
    return false;
  }

  static_assert(kNameAreaLimit == 4 * 1024 * 1024, "the line below names the limit");
  static constexpr std::string_view kTooManyNames = "more names than 4 MiB hold";
  static constexpr std::string_view kNoRoomForNames = "no memory for the list of names";

  platform::OdbcInstaller& odbc_;
  platform::ReportStream& report_;
};

// The driver manager's SQLWriteDSNToIni first drops the whole section of a
// data source of that name, so writing over an existing "Local Zephrane"
// would wipe the settings its user gave it. It is written only when it has
// neither a section with any key nor an entry under "ODBC Data Sources".
bool find_default_data_source(Calls& calls, std::uint16_t mode, bool& exists) {
  NameList names;
  if (!calls.list_keys(mode, kDefaultDataSource, names)) return false;
  exists = !names.empty();
  if (exists) return true;
  if (!calls.list_data_sources(mode, names)) return false;
  (void)names.for_each([&](std::string_view name) {
    exists = equal_ignoring_ascii_case(name, kDefaultDataSource);
    return !exists;
  });
  return true;
}

// The data sources one pass repointed: all of them counted, the first few
// named, so a file of thousands still makes one short record.
struct Repointed {
  static constexpr std::size_t kNamesShown = 3;
  std::size_t count = 0;
  std::string names[kNamesShown];

  void add(std::string_view name) {
    if (count < kNamesShown) names[count] = std::string(name);
    ++count;
  }
};

// Every write makes the driver manager rewrite the whole file, which loses
// comments and can cut other vendors' long values; so a Driver entry that
// already names the fresh library is left as it is.
bool point_at_library(Calls& calls, std::uint16_t mode, const char* data_source,
                      const DriverRow& driver, std::string_view prefix,
                      std::string_view current_library, Repointed* repointed = nullptr) {
  platform::PathBuf library;
  // Every prefix that passed registration fits here as well.
  if (!library.append_format(driver.library_path_format, prefix)) return true;
  if (current_library == library.view()) return true;
  if (!calls.write_driver_entry(mode, data_source, library.c_str())) return false;
  if (repointed != nullptr) repointed->add(data_source);
  return true;
}

// An existing default data source keeps every key but its Driver, which an
// upgrade points at the fresh library even when "ODBC Data Sources" does not
// list it. One that its user bound to another driver stays as it is. A new
// one is pointed at the library at once, so that the next run finds nothing
// to change.
bool write_default_data_source(Calls& calls, std::uint16_t mode, std::string_view prefix) {
  bool exists = false;
  if (!find_default_data_source(calls, mode, exists)) return false;
  if (!exists && !calls.write_data_source(mode, kDefaultDataSource, kAnsiDriver.name.data())) {
    return false;
  }
  ValueArea value;
  std::string_view driver;
  if (!calls.read_value(mode, kDefaultDataSource, "Driver", kDefaultDataSource, value, driver)) {
    return false;
  }
  return !bound_to_ansi_driver(driver) ||
         point_at_library(calls, mode, kDefaultDataSource, kAnsiDriver, prefix, driver);
}

// One data source listed under "ODBC Data Sources": repointed when its
// entry names either driver.
bool repair_one(Calls& calls, std::uint16_t mode, const char* name, std::string_view prefix,
                Repointed& repointed) {
  ValueArea value;
  std::string_view driver_name;
  if (!calls.read_value(mode, kDataSourcesSection, name, name, value, driver_name)) return false;
  for (const DriverRow& driver : kDriverTable) {
    if (!equal_ignoring_ascii_case(driver_name, driver.name)) continue;
    ValueArea library;
    std::string_view current;
    if (!calls.read_value(mode, name, "Driver", name, library, current) ||
        !point_at_library(calls, mode, name, driver, prefix, current, &repointed)) {
      return false;
    }
  }
  return true;
}

void record_repointed(std::uint16_t mode, const Repointed& repointed, platform::SystemLog& log) {
  if (repointed.count == 0) return;
  platform::LogRecord record;
  record.text("repointed: ").number(static_cast<long long>(repointed.count));
  record.text(repointed.count == 1 ? " data source" : " data sources");
  record.text(mode == ODBC_USER_DSN ? " in the user odbc.ini: " : " in the system odbc.ini: ");
  for (std::size_t i = 0; i < repointed.count && i < Repointed::kNamesShown; ++i) {
    if (i > 0) record.text(", ");
    record.name(repointed.names[i]);
  }
  if (repointed.count > Repointed::kNamesShown) record.text(", ...");
  log.record(platform::LogTopic::run, record.view());
}

bool repair_pass(Calls& calls, std::uint16_t mode, std::string_view prefix,
                 platform::SystemLog& log) {
  NameList names;
  if (!calls.list_data_sources(mode, names)) return false;
  Repointed repointed;
  // Each name is NUL-terminated inside the list.
  const bool done = names.for_each([&](std::string_view name) {
    return repair_one(calls, mode, name.data(), prefix, repointed);
  });
  // Also when the pass stopped: what was written stays written.
  record_repointed(mode, repointed, log);
  return done;
}

}  // namespace

StageResult repair_data_sources(std::uint16_t registration_mode,
                                std::string_view destination_prefix, platform::ReportStream& report,
                                platform::OdbcInstaller& odbc, platform::FileSystem& files,
                                platform::SystemLog& log) {
  Calls calls(odbc, report);
  if (!write_default_data_source(calls, registration_mode, destination_prefix) ||
      !repair_pass(calls, registration_mode, destination_prefix, log) ||
      (registration_mode == ODBC_SYSTEM_DSN &&
       !repair_pass(calls, ODBC_USER_DSN, destination_prefix, log))) {
    return StageResult::failed;
  }

  // Always the system-wide files, whatever the destination.
  (void)files.chmod(platform::kSystemOdbcIni, platform::kSystemConfigMode);
  (void)files.chmod(platform::kSystemOdbcInstIni, platform::kSystemConfigMode);
  return StageResult::succeeded;
}

}  // namespace registration
