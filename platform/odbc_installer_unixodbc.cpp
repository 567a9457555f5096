/*
 * Loads the unixODBC installer library on demand and forwards installer calls to it through a
 * table of function pointers. Each public call goes through load(), which sets the environment,
 * opens the library and resolves the functions, then returns at once on later calls. The
 * environment has to be set before the library is opened. When loading fails, the calls report
 * failure in their own terms: false, null, no data or a length of 0.
 */
#include "platform/odbc_installer_unixodbc.h"

#include <dlfcn.h>
#include <odbcinst.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/fixed_buf.h"

namespace platform {

const char* const kOdbcInstallerLibraryPath = ZEPHRANE_ODBCINST_LIBRARY;

// The types are taken from odbcinst.h, so a call that does not match the header fails to compile.
// decltype does not evaluate its operand, so nothing here has to be linked against the library.
struct UnixOdbcInstaller::Functions {
  decltype(&::SQLSetConfigMode) set_config_mode;
  decltype(&::SQLInstallDriverEx) install_driver_ex;
  decltype(&::SQLInstallerError) installer_error;
  decltype(&::SQLWriteDSNToIni) write_dsn_to_ini;
  decltype(&::SQLGetPrivateProfileString) get_private_profile_string;
  decltype(&::SQLWritePrivateProfileString) write_private_profile_string;
};

namespace {

// unixODBC reads these once per process, on its first call, so they must be
// in place before the library is loaded. ODBCSEARCH would override the mode
// that the stages set, and ODBCINSTINI would rename the driver registry.
void point_driver_manager_at_package_files() {
  setenv("ODBCSYSINI", kSystemConfigDirectory, 1);
  unsetenv("ODBCSEARCH");
  unsetenv("ODBCINSTINI");

  // The user file belongs to the account the process runs as, whatever HOME says.
  const passwd* account = getpwuid(geteuid());
  PathBuf user_file;
  if (account != nullptr && account->pw_dir != nullptr && user_file.append(account->pw_dir) &&
      user_file.append(kUserConfigSuffix)) {
    // A home of /Users/x gives /Users/x/Library/ODBC/odbc.ini.
    setenv("ODBCINI", user_file.c_str(), 1);
  } else {
    // With no home, or a path that does not fit, an inherited ODBCINI must not stay in force and
    // name some other file.
    unsetenv("ODBCINI");
  }
}

// Leaves `out` as it was when the symbol is missing.
template <typename Function>
bool resolve(void* library, const char* name, Function& out) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) return false;
  out = reinterpret_cast<Function>(symbol);
  return true;
}

}  // namespace

UnixOdbcInstaller::~UnixOdbcInstaller() {
  delete functions_;
  // The library stays loaded: unixODBC registers process-wide state and
  // unloading it before exit gains nothing.
}

// A failed dlopen is tried again on the next call, environment included. If the library opened but
// a function was missing, the handle is kept and only the lookup is repeated.
bool UnixOdbcInstaller::load() {
  if (functions_ != nullptr) return true;
  if (library_ == nullptr) {
    point_driver_manager_at_package_files();
    // RTLD_NOW makes unresolved symbols fail here, where it can be reported, rather than in the
    // middle of a later call. RTLD_LOCAL keeps the library's names from serving other libraries'
    // lookups.
    library_ = dlopen(kOdbcInstallerLibraryPath, RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) return false;
  }
  // Filled locally and copied to functions_ only when complete, so a non-null functions_ means
  // that all six pointers can be called.
  Functions loaded{};
  const bool complete =
      resolve(library_, "SQLSetConfigMode", loaded.set_config_mode) &&
      resolve(library_, "SQLInstallDriverEx", loaded.install_driver_ex) &&
      resolve(library_, "SQLInstallerError", loaded.installer_error) &&
      resolve(library_, "SQLWriteDSNToIni", loaded.write_dsn_to_ini) &&
      resolve(library_, "SQLGetPrivateProfileString", loaded.get_private_profile_string) &&
      resolve(library_, "SQLWritePrivateProfileString", loaded.write_private_profile_string);
  if (!complete) return false;
  functions_ = new (std::nothrow) Functions(loaded);
  return functions_ != nullptr;
}

const void* UnixOdbcInstaller::CFBundleGetBundleWithIdentifier(const char* identifier) {
  if (identifier == nullptr || std::strcmp(identifier, kOdbcInstallerBundleId) != 0) return nullptr;
  // The result serves as a sign that the library is loaded; it is the function table, still owned
  // by this object, and not a bundle.
  return load() ? functions_ : nullptr;
}

bool UnixOdbcInstaller::SQLSetConfigMode(std::uint16_t mode) {
  return load() && functions_->set_config_mode(mode);
}

bool UnixOdbcInstaller::SQLInstallDriverEx(const char* driver_attributes, const char* path_in,
                                           char* path_out, std::uint16_t path_out_max,
                                           std::uint16_t* path_out_length, std::uint16_t request,
                                           std::uint32_t* usage_count) {
  if (!load()) return false;
  // The library works on a DWORD of its own, whose width the header decides, instead of on the
  // caller's 32 bits. It starts from the caller's value and is copied back even when the
  // installation fails.
  DWORD count = usage_count != nullptr ? *usage_count : 0;
  const bool installed = functions_->install_driver_ex(driver_attributes, path_in, path_out,
                                                       path_out_max, path_out_length, request,
                                                       usage_count != nullptr ? &count : nullptr);
  if (usage_count != nullptr) *usage_count = static_cast<std::uint32_t>(count);
  return installed;
}

std::int16_t UnixOdbcInstaller::SQLInstallerError(std::uint16_t record, std::uint32_t* error_code,
                                                  char* message, std::uint16_t message_max,
                                                  std::uint16_t* message_length) {
  // Reads as the end of the error records, so a caller that loops over them stops.
  if (!load()) return SQL_NO_DATA;
  DWORD code = 0;
  const SQLRETURN result =
      functions_->installer_error(record, &code, message, message_max, message_length);
  if (error_code != nullptr) *error_code = static_cast<std::uint32_t>(code);
  return result;
}

bool UnixOdbcInstaller::SQLWriteDSNToIni(const char* data_source, const char* driver) {
  return load() && functions_->write_dsn_to_ini(data_source, driver);
}

int UnixOdbcInstaller::SQLGetPrivateProfileString(const char* section, const char* key,
                                                  const char* default_value, char* out,
                                                  int out_size, const char* file_name) {
  // Without the library `out` is left unwritten, and default_value is not copied into it either.
  if (!load()) return 0;
  return functions_->get_private_profile_string(section, key, default_value, out, out_size,
                                                file_name);
}

bool UnixOdbcInstaller::SQLWritePrivateProfileString(const char* section, const char* key,
                                                     const char* value, const char* file_name) {
  return load() && functions_->write_private_profile_string(section, key, value, file_name);
}

}  // namespace platform
