// The ODBC installer API backed by the unixODBC driver manager, loaded at run
// time so the program still starts, and says so, where it is missing.
#pragma once

#include "platform/odbc_installer.h"

namespace platform {

// The absolute path from which kOdbcInstallerBundleId is loaded.
extern const char* const kOdbcInstallerLibraryPath;

// Where the driver manager keeps its configuration, as the package lays it out.
inline constexpr const char* kSystemConfigDirectory = "/Library/ODBC";
inline constexpr const char* kUserConfigSuffix = "/Library/ODBC/odbc.ini";

class UnixOdbcInstaller final : public BundleLookup, public OdbcInstaller {
 public:
  UnixOdbcInstaller() = default;
  ~UnixOdbcInstaller() override;
  UnixOdbcInstaller(const UnixOdbcInstaller&) = delete;
  UnixOdbcInstaller& operator=(const UnixOdbcInstaller&) = delete;

  // Loads the library and its six functions on the first call. Before it
  // does, points the driver manager at the configuration files above.
  const void* CFBundleGetBundleWithIdentifier(const char* identifier) override;

  bool SQLSetConfigMode(std::uint16_t mode) override;
  bool SQLInstallDriverEx(const char* driver_attributes, const char* path_in, char* path_out,
                          std::uint16_t path_out_max, std::uint16_t* path_out_length,
                          std::uint16_t request, std::uint32_t* usage_count) override;
  std::int16_t SQLInstallerError(std::uint16_t record, std::uint32_t* error_code, char* message,
                                 std::uint16_t message_max,
                                 std::uint16_t* message_length) override;
  bool SQLWriteDSNToIni(const char* data_source, const char* driver) override;
  int SQLGetPrivateProfileString(const char* section, const char* key, const char* default_value,
                                 char* out, int out_size, const char* file_name) override;
  bool SQLWritePrivateProfileString(const char* section, const char* key, const char* value,
                                    const char* file_name) override;

  struct Functions;

 private:
  bool load();

  void* library_ = nullptr;
  Functions* functions_ = nullptr;
};

}  // namespace platform
