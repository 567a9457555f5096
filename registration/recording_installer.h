// The installer API with a record of what was asked of it: every call that
// changes a configuration file, in order, with the mode in force and what the
// driver manager answered. The stages call it as they call the driver
// manager; the commit stage then checks the staged files against the record
// (commit_registration.h), so what is checked is what was asked, never a
// second guess at it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/odbc_installer.h"

namespace registration {

struct AskedChange {
  enum class Call : std::uint8_t {
    install_driver,     // section: the driver; values: its keyword=value pairs
    write_data_source,  // section: the data source; value: its driver
    write_value,        // section, key, value as given; a missing key or value means delete
    remove_driver,      // section: the driver; count: what the driver manager left
    remove_data_source,
  };
  Call call = Call::write_value;
  std::uint16_t mode = 0;
  bool drivers_file = false;  // the file is odbcinst.ini rather than odbc.ini
  std::string section;
  bool has_key = false;
  std::string key;
  bool has_value = false;
  std::string value;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::uint32_t count = 0;
  bool answered_true = false;
};

class RecordingInstaller final : public platform::OdbcInstaller {
 public:
  explicit RecordingInstaller(platform::OdbcInstaller& odbc) : odbc_(odbc) {}

  const std::vector<AskedChange>& asked() const { return asked_; }

  const void* CFBundleGetBundleWithIdentifier(const char* identifier) override {
    return odbc_.CFBundleGetBundleWithIdentifier(identifier);
  }
  bool SQLSetConfigMode(std::uint16_t mode) override;
  bool SQLInstallDriverEx(const char* driver_attributes, const char* path_in, char* path_out,
                          std::uint16_t path_out_max, std::uint16_t* path_out_length,
                          std::uint16_t request, std::uint32_t* usage_count) override;
  std::int16_t SQLInstallerError(std::uint16_t record, std::uint32_t* error_code, char* message,
                                 std::uint16_t message_max,
                                 std::uint16_t* message_length) override {
    return odbc_.SQLInstallerError(record, error_code, message, message_max, message_length);
  }
  bool SQLWriteDSNToIni(const char* data_source, const char* driver) override;
  int SQLGetPrivateProfileString(const char* section, const char* key, const char* default_value,
                                 char* out, int out_size, const char* file_name) override {
    return odbc_.SQLGetPrivateProfileString(section, key, default_value, out, out_size, file_name);
  }
  bool SQLWritePrivateProfileString(const char* section, const char* key, const char* value,
                                    const char* file_name) override;
  bool SQLRemoveDriver(const char* driver, bool remove_data_sources,
                       std::uint32_t* usage_count) override;
  bool SQLRemoveDSNFromIni(const char* data_source) override;

 private:
  platform::OdbcInstaller& odbc_;
  std::uint16_t mode_ = platform::ODBC_BOTH_DSN;
  std::vector<AskedChange> asked_;
};

}  // namespace registration
