#include "remove/remove_default_data_source.h"

#include <array>
#include <string_view>

#include "platform/fixed_buf.h"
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
std::string_view read_value(platform::OdbcInstaller& odbc, std::uint16_t mode, const char* section,
                            const char* key, ValueArea& value) {
  value.fill('\0');
  (void)odbc.SQLSetConfigMode(mode);
  (void)odbc.SQLGetPrivateProfileString(section, key, "", value.data(), int(value.size()),
                                        kDataSourceFile);
  value[value.size() - 1] = '\0';
  return value.data();
}

bool still_the_packages(std::string_view driver, std::string_view listed_driver) {
  return registration::bound_to_ansi_driver(driver.empty() ? listed_driver : driver);
}

void report_refusal(platform::OdbcInstaller& odbc, platform::ReportStream& report) {
  platform::FixedBuf<128> context;
  (void)(context.append(kCannotRemoveDataSource) && context.append(kDefaultDataSource) &&
         context.append(kReasonFollows));
  registration::report_installer_refusal(odbc, report, context.view(), kNoReasonGiven);
}

}  // namespace

StageResult remove_default_data_source(std::uint16_t mode, platform::ReportStream& report,
                                       platform::OdbcInstaller& odbc) {
  ValueArea driver, listed;
  if (!still_the_packages(
          read_value(odbc, mode, kDefaultDataSource, "Driver", driver),
          read_value(odbc, mode, kDataSourcesSection, kDefaultDataSource, listed))) {
    return StageResult::succeeded;
  }

  (void)odbc.SQLSetConfigMode(mode);
  if (!odbc.SQLRemoveDSNFromIni(kDefaultDataSource)) {
    report_refusal(odbc, report);
    return StageResult::failed;
  }
  // Some driver managers drop the entry with the section, some keep it; a
  // delete of an entry that is not there would still make the driver
  // manager rewrite the whole file, so it is asked for only when the entry
  // is still listed.
  if (read_value(odbc, mode, kDataSourcesSection, kDefaultDataSource, listed).empty()) {
    return StageResult::succeeded;
  }
  (void)odbc.SQLSetConfigMode(mode);
  if (!odbc.SQLWritePrivateProfileString(kDataSourcesSection, kDefaultDataSource, nullptr,
                                         kDataSourceFile)) {
    report_refusal(odbc, report);
    return StageResult::failed;
  }
  return StageResult::succeeded;
}

}  // namespace removal
