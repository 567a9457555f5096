#include "registration/register_drivers.h"

#include "outcome/outcome_lines.h"
#include "registration/installer_refusal.h"

namespace registration {

namespace {

using outcome::StageResult;

// The driver manager refused a driver but queued no error record saying why.
constexpr std::string_view kUnexplainedRefusal =
    "The driver manager refused the driver without giving a reason";

// Both installation calls get an output area of this size; its content is unused.
constexpr std::uint16_t kPathOutSize = 4096;

}  // namespace

bool both_lists_fit(std::string_view prefix) {
  AttributeList scratch;
  for (const DriverRow& driver : kDriverTable) {
    if (!build_attribute_list(driver, prefix, scratch)) return false;
  }
  return true;
}

bool build_attribute_list(const DriverRow& driver, std::string_view prefix, AttributeList& list) {
  list.clear();
  for (std::string_view attribute : driver.attribute_templates) {
    if (!list.append_format(attribute, prefix) || !list.append_byte('\0')) {
      list.clear();
      return false;
    }
  }
  if (!list.append_byte('\0')) {
    list.clear();
    return false;
  }
  return true;
}

RegistrationResult register_drivers(bool destination_given, std::string_view destination_prefix,
                                    platform::ReportStream& report, platform::OdbcInstaller& odbc) {
  const std::uint16_t mode =
      destination_given ? platform::ODBC_USER_DSN : platform::ODBC_SYSTEM_DSN;
  if (odbc.CFBundleGetBundleWithIdentifier(platform::kOdbcInstallerBundleId) == nullptr) {
    report.write(outcome::kNoDriverManager);
    return {StageResult::failed, mode};
  }
  if (!both_lists_fit(destination_prefix)) {
    report.write(outcome::kDestinationTooLong);
    return {StageResult::failed, mode};
  }

  AttributeList attributes;
  char path_out[kPathOutSize];
  // One count, set once: both calls are handed its address, and a driver
  // manager that reads it, or writes it back, sees one count for the run.
  std::uint32_t usage_count = 1;
  for (const DriverRow& driver : kDriverTable) {
    (void)build_attribute_list(driver, destination_prefix, attributes);
    if (!odbc.SQLSetConfigMode(mode)) {
      report_call_failure(odbc, report, outcome::kCannotRegisterDriver, driver.name);
      return {StageResult::failed, mode};
    }
    if (!odbc.SQLInstallDriverEx(attributes.c_str(), nullptr, path_out, sizeof path_out, nullptr,
                                 platform::ODBC_INSTALL_COMPLETE, &usage_count)) {
      report_installer_refusal(odbc, report, "", kUnexplainedRefusal);
      return {StageResult::failed, mode};
    }
  }
  return {StageResult::succeeded, mode};
}

}  // namespace registration
