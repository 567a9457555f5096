#include "remove/remove_default_data_source.h"

#include <array>
#include <string_view>

#include "registration/driver_binding.h"
#include "registration/installer_refusal.h"
#include "registration/repair_data_sources.h"
#include "remove/outcome_lines.h"

namespace removal {

namespace {

using outcome::StageResult;
using registration::kDataSourceFile;
using registration::kDataSourcesSection;
using registration::kDefaultDataSource;

using ValueArea = std::array<char, registration::kValueAreaSize>;

// The value of one key of one section in `mode`; empty when absent. The
// area is cleared first: a driver manager need not end what it leaves there.
// False, after the stage's line, when the driver manager fails the read for
// another reason than a missing file or section.
bool read_value(platform::OdbcInstaller& odbc, platform::ReportStream& report, std::uint16_t mode,
                const char* section, const char* key, ValueArea& value, std::string_view& read) {
  value.fill('\0');
  if (!odbc.SQLSetConfigMode(mode)) {
    registration::report_call_failure(odbc, report, kCannotReadDataSource, kDefaultDataSource,
                                      kNoReasonGiven);
    return false;
  }
  if (odbc.SQLGetPrivateProfileString(section, key, "", value.data(), int(value.size()),
                                      kDataSourceFile) < 0) {
    // A file or section that is not there holds nothing to remove.
    const registration::InstallerError error = registration::take_installer_error(odbc);
    if (!registration::read_found_nothing(error)) {
      registration::report_call_failure(error, report, kCannotReadDataSource, kDefaultDataSource,
                                        kNoReasonGiven);
      return false;
    }
    value.fill('\0');
  }
  value[value.size() - 1] = '\0';
  read = value.data();
  return true;
}

bool still_the_packages(std::string_view driver, std::string_view listed_driver) {
  return registration::bound_to_ansi_driver(driver.empty() ? listed_driver : driver);
}

StageResult report_refusal(platform::OdbcInstaller& odbc, platform::ReportStream& report) {
  registration::report_call_failure(odbc, report, kCannotRemoveDataSource, kDefaultDataSource,
                                    kNoReasonGiven);
  return StageResult::failed;
}

}  // namespace

StageResult remove_default_data_source(std::uint16_t mode, platform::ReportStream& report,
                                       platform::OdbcInstaller& odbc) {
  ValueArea driver_area, listed_area;
  std::string_view driver, listed;
  if (!read_value(odbc, report, mode, kDefaultDataSource, "Driver", driver_area, driver) ||
      !read_value(odbc, report, mode, kDataSourcesSection, kDefaultDataSource, listed_area,
                  listed)) {
    return StageResult::failed;
  }
  if (!still_the_packages(driver, listed)) return StageResult::succeeded;

  if (!odbc.SQLSetConfigMode(mode) || !odbc.SQLRemoveDSNFromIni(kDefaultDataSource)) {
    return report_refusal(odbc, report);
  }
  // Some driver managers drop the entry with the section, some keep it; a
  // delete of an entry that is not there would still make the driver
  // manager rewrite the whole file, so it is asked for only when the entry
  // is still listed.
  if (!read_value(odbc, report, mode, kDataSourcesSection, kDefaultDataSource, listed_area,
                  listed)) {
    return StageResult::failed;
  }
  if (listed.empty()) return StageResult::succeeded;
  if (!odbc.SQLSetConfigMode(mode) ||
      !odbc.SQLWritePrivateProfileString(kDataSourcesSection, kDefaultDataSource, nullptr,
                                         kDataSourceFile)) {
    return report_refusal(odbc, report);
  }
  return StageResult::succeeded;
}

}  // namespace removal
