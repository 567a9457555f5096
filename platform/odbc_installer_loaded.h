// The ODBC installer API of whichever driver manager is installed, loaded at
// run time so that the program still starts, and says so, where none is.
#pragma once

#include "platform/driver_manager.h"
#include "platform/odbc_files.h"
#include "platform/odbc_installer.h"

namespace platform {

class LoadedOdbcInstaller final : public OdbcInstaller {
 public:
  // `files` says where the configuration lives; it is copied.
  explicit LoadedOdbcInstaller(const OdbcFiles& files);
  ~LoadedOdbcInstaller() override;

  // Points the driver manager at other files than those given at
  // construction (a staged copy of them); before it is loaded only.
  void use_files(const OdbcFiles& files);
  // Makes every later call fail as with no driver manager installed.
  void load_none() { tried_ = true; }
  LoadedOdbcInstaller(const LoadedOdbcInstaller&) = delete;
  LoadedOdbcInstaller& operator=(const LoadedOdbcInstaller&) = delete;

  // On the first call, tries the driver managers in their build-time order
  // and keeps the first whose library and eight functions load, pointed at the
  // files first. Non-null once one is loaded.
  const void* CFBundleGetBundleWithIdentifier(const char* identifier) override;

  bool SQLSetConfigMode(std::uint16_t mode) override;
  bool SQLInstallDriverEx(const char* driver_attributes, const char* path_in, char* path_out,
                          std::uint16_t path_out_max, std::uint16_t* path_out_length,
                          std::uint16_t request, std::uint32_t* usage_count) override;
  std::int16_t SQLInstallerError(std::uint16_t record, std::uint32_t* error_code, char* message,
                                 std::uint16_t message_max, std::uint16_t* message_length) override;
  bool SQLWriteDSNToIni(const char* data_source, const char* driver) override;
  int SQLGetPrivateProfileString(const char* section, const char* key, const char* default_value,
                                 char* out, int out_size, const char* file_name) override;
  bool SQLWritePrivateProfileString(const char* section, const char* key, const char* value,
                                    const char* file_name) override;
  bool SQLRemoveDriver(const char* driver, bool remove_data_sources,
                       std::uint32_t* usage_count) override;
  bool SQLRemoveDSNFromIni(const char* data_source) override;

  // The driver manager in use, or null before one is loaded.
  [[nodiscard]] const DriverManager* driver_manager() const { return chosen_; }

  struct Functions;

 private:
  bool load();
  bool load_one(const DriverManager& manager);

  OdbcFiles files_;
  void* library_ = nullptr;
  Functions* functions_ = nullptr;
  const DriverManager* chosen_ = nullptr;
  bool tried_ = false;
};

}  // namespace platform
