// The standard ODBC installer API, as the registration stages use it, and the
// bundle lookup that tells whether the driver manager is installed at all.
// Both are asked of one object: the driver manager that the lookup finds is
// the one that then serves the calls.
//
// Method names are the API's own so the stages read like the calls they make.
#pragma once

#include <cstdint>

namespace platform {

// Configuration modes of SQLSetConfigMode.
inline constexpr std::uint16_t ODBC_BOTH_DSN = 0;
inline constexpr std::uint16_t ODBC_USER_DSN = 1;
inline constexpr std::uint16_t ODBC_SYSTEM_DSN = 2;

// What SQLInstallerError returns when there is no such error record.
inline constexpr std::int16_t SQL_NO_DATA = 100;

// Error codes of SQLInstallerError's records. Both driver managers give
// COMPONENT_NOT_FOUND when a file or section they were to read is not there
// (unixODBC also when it cannot open the file).
inline constexpr std::uint32_t ODBC_ERROR_GENERAL_ERR = 1;
inline constexpr std::uint32_t ODBC_ERROR_COMPONENT_NOT_FOUND = 6;

// The largest output area of SQLGetPrivateProfileString every backend
// serves whole: a listing of tens of thousands of names.
inline constexpr int kLargestProfileArea = 4 * 1024 * 1024;

// fRequest of SQLInstallDriverEx.
inline constexpr std::uint16_t ODBC_INSTALL_COMPLETE = 2;

// The identifier under which the driver manager's installer framework is
// looked up. On this platform that "bundle" is unixODBC's installer library,
// and its identifier is the library's file name; the backend loads it from a
// path fixed at build time, never from a search path.
inline constexpr const char* kOdbcInstallerBundleId = "libodbcinst.so.2";

class OdbcInstaller {
 public:
  virtual ~OdbcInstaller() = default;

  // Non-null when the bundle with this identifier is present. The caller
  // takes no ownership of the result.
  virtual const void* CFBundleGetBundleWithIdentifier(const char* identifier) = 0;

  virtual bool SQLSetConfigMode(std::uint16_t mode) = 0;
  virtual bool SQLInstallDriverEx(const char* driver_attributes, const char* path_in,
                                  char* path_out, std::uint16_t path_out_max,
                                  std::uint16_t* path_out_length, std::uint16_t request,
                                  std::uint32_t* usage_count) = 0;
  virtual std::int16_t SQLInstallerError(std::uint16_t record, std::uint32_t* error_code,
                                         char* message, std::uint16_t message_max,
                                         std::uint16_t* message_length) = 0;
  virtual bool SQLWriteDSNToIni(const char* data_source, const char* driver) = 0;
  // With a null key: the section's key names, each NUL-terminated, the list
  // ended by an empty name. Returns the number of bytes placed.
  virtual int SQLGetPrivateProfileString(const char* section, const char* key,
                                         const char* default_value, char* out, int out_size,
                                         const char* file_name) = 0;
  // A null value deletes the key; a null key deletes the section.
  virtual bool SQLWritePrivateProfileString(const char* section, const char* key, const char* value,
                                            const char* file_name) = 0;
  // Lowers the driver's usage count by one and removes the driver once it
  // reaches zero; `usage_count` receives the count left, 0 where the driver
  // manager keeps none. True also for a driver that is not registered.
  virtual bool SQLRemoveDriver(const char* driver, bool remove_data_sources,
                               std::uint32_t* usage_count) = 0;
  // Removes the data source's section in the current mode.
  virtual bool SQLRemoveDSNFromIni(const char* data_source) = 0;
};

}  // namespace platform
