#include "remove/remove_drivers.h"

#include "outcome/outcome_lines.h"
#include "registration/driver_table.h"
#include "registration/installer_refusal.h"
#include "registration/register_drivers.h"
#include "remove/outcome_lines.h"

namespace removal {

namespace {

using outcome::StageResult;
using registration::DriverRow;

// The driver registry, which the driver manager resolves for the mode in force.
constexpr const char* kDriverFile = "odbcinst.ini";
// The key under which the driver managers that count keep the count.
constexpr const char* kUsageCountKey = "UsageCount";

void report_refusal(const DriverRow& driver, platform::OdbcInstaller& odbc,
                    platform::ReportStream& report) {
  registration::report_call_failure(odbc, report, kCannotRemoveDriver, driver.name, kNoReasonGiven);
}

void report_count_stays(const DriverRow& driver, platform::ReportStream& report) {
  registration::report_entry_failure(report, kCannotRemoveDriver, driver.name,
                                     kCountStaysAboveZero);
}

bool remove_once(platform::OdbcInstaller& odbc, std::uint16_t mode, const DriverRow& driver,
                 std::uint32_t& usage_count) {
  usage_count = 0;
  return odbc.SQLSetConfigMode(mode) &&
         odbc.SQLRemoveDriver(driver.name.data(), false, &usage_count);
}

enum class Removal { gone, still_used, refused, count_stays };

// With `whatever_the_count`, a driver still counted after one removal gets
// a count of one and is removed once more. Lowering a count one call at a
// time would take as many calls as the count says, and a damaged count
// (a negative one reads as four thousand million) would never get there.
// `usage_count` is what the driver manager still counts after the last call.
Removal remove_driver(platform::OdbcInstaller& odbc, std::uint16_t mode, const DriverRow& driver,
                      bool whatever_the_count, std::uint32_t& usage_count) {
  if (!remove_once(odbc, mode, driver, usage_count)) return Removal::refused;
  if (usage_count == 0) return Removal::gone;
  if (!whatever_the_count) return Removal::still_used;

  if (!odbc.SQLSetConfigMode(mode) ||
      !odbc.SQLWritePrivateProfileString(driver.name.data(), kUsageCountKey, "1", kDriverFile) ||
      !remove_once(odbc, mode, driver, usage_count)) {
    return Removal::refused;
  }
  return usage_count == 0 ? Removal::gone : Removal::count_stays;
}

}  // namespace

DriverRemovalResult remove_drivers(bool destination_given, std::string_view destination_prefix,
                                   bool whatever_the_count, platform::ReportStream& report,
                                   platform::OdbcInstaller& odbc) {
  const std::uint16_t mode =
      destination_given ? platform::ODBC_USER_DSN : platform::ODBC_SYSTEM_DSN;
  DriverRemovalResult ending{StageResult::failed, mode, false};
  if (odbc.CFBundleGetBundleWithIdentifier(platform::kOdbcInstallerBundleId) == nullptr) {
    report.write(outcome::kNoDriverManager);
    return ending;
  }
  // No driver manager was pointed at the files of a destination this long:
  // nothing below it can be the setup's.
  if (!registration::both_lists_fit(destination_prefix)) {
    report.write(outcome::kDestinationTooLong);
    return ending;
  }
  for (const DriverRow& driver : registration::kDriverTable) {
    std::uint32_t usage_count = 0;
    const Removal taken = remove_driver(odbc, mode, driver, whatever_the_count, usage_count);
    if (taken == Removal::refused) {
      report_refusal(driver, odbc, report);
      return ending;
    }
    if (taken == Removal::count_stays) {
      report_count_stays(driver, report);
      return ending;
    }
    if (&driver == &registration::kAnsiDriver) ending.ansi_driver_gone = taken == Removal::gone;
    if (taken == Removal::still_used && usage_count > ending.count_left) {
      ending.count_left = usage_count;
    }
  }
  ending.result = StageResult::succeeded;
  return ending;
}

}  // namespace removal
