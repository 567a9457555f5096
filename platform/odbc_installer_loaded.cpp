#include "platform/odbc_installer_loaded.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace platform {

namespace {

// The standard installer API as every driver manager exports it. BOOL is an
// int and WORD an unsigned short everywhere; DWORD is 4 bytes in unixODBC
// and may be 8 in other builds, so a DWORD is only ever passed as a pointer
// to 8-byte room whose low 4 bytes are the value (little-endian hosts).
using Bool = int;
using Word = unsigned short;
using SetConfigMode = Bool (*)(Word);
using InstallDriverEx = Bool (*)(const char*, const char*, char*, Word, Word*, Word, void*);
using InstallerError = short (*)(Word, void*, char*, Word, Word*);
using WriteDsnToIni = Bool (*)(const char*, const char*);
using GetPrivateProfileString = int (*)(const char*, const char*, const char*, char*, int,
                                        const char*);
using WritePrivateProfileString = Bool (*)(const char*, const char*, const char*, const char*);
using RemoveDriver = Bool (*)(const char*, Bool, void*);
using RemoveDsnFromIni = Bool (*)(const char*);

std::uint32_t low_word_of(const std::uint64_t& room) {
  std::uint32_t value = 0;
  std::memcpy(&value, &room, sizeof value);
  return value;
}

// Both driver managers fall back to files below HOME, and iODBC makes the
// folder HOME/lib on every driver installation. A HOME that the run
// inherited (sudo --preserve-env=HOME) may be another account's: the run's
// own (effective) account's home from the user database takes its place,
// or none where that account has no absolute home there.
void home_from_user_database() {
  const passwd* account = ::getpwuid(::geteuid());
  if (account != nullptr && account->pw_dir != nullptr && account->pw_dir[0] == '/') {
    (void)::setenv("HOME", account->pw_dir, 1);
  } else {
    (void)::unsetenv("HOME");
  }
}

template <typename Function>
bool resolve(void* library, const char* name, Function& out) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) return false;
  out = reinterpret_cast<Function>(symbol);
  return true;
}

}  // namespace

struct LoadedOdbcInstaller::Functions {
  SetConfigMode set_config_mode;
  InstallDriverEx install_driver_ex;
  InstallerError installer_error;
  WriteDsnToIni write_dsn_to_ini;
  GetPrivateProfileString get_private_profile_string;
  WritePrivateProfileString write_private_profile_string;
  RemoveDriver remove_driver;
  RemoveDsnFromIni remove_dsn_from_ini;
};

LoadedOdbcInstaller::LoadedOdbcInstaller(const OdbcFiles& files) {
  (void)files_.system_folder.assign(files.system_folder.view());
  (void)files_.user_folder.assign(files.user_folder.view());
  files_.for_destination = files.for_destination;
}

void LoadedOdbcInstaller::use_files(const OdbcFiles& files) {
  if (tried_) return;
  (void)files_.system_folder.assign(files.system_folder.view());
  (void)files_.user_folder.assign(files.user_folder.view());
  files_.for_destination = files.for_destination;
}

LoadedOdbcInstaller::~LoadedOdbcInstaller() {
  delete functions_;
  // The library stays loaded: driver managers register process-wide state
  // and unloading one before exit gains nothing.
}

// RTLD_LOCAL: two driver managers export the same names, and one loaded
// with its symbols global would answer the other's calls.
bool LoadedOdbcInstaller::load_one(const DriverManager& manager) {
  manager.point_at(files_);
  void* library = ::dlopen(manager.library_path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  Functions loaded{};
  const bool complete =
      resolve(library, "SQLSetConfigMode", loaded.set_config_mode) &&
      resolve(library, "SQLInstallDriverEx", loaded.install_driver_ex) &&
      resolve(library, "SQLInstallerError", loaded.installer_error) &&
      resolve(library, "SQLWriteDSNToIni", loaded.write_dsn_to_ini) &&
      resolve(library, "SQLGetPrivateProfileString", loaded.get_private_profile_string) &&
      resolve(library, "SQLWritePrivateProfileString", loaded.write_private_profile_string) &&
      resolve(library, "SQLRemoveDriver", loaded.remove_driver) &&
      resolve(library, "SQLRemoveDSNFromIni", loaded.remove_dsn_from_ini);
  functions_ = complete ? new (std::nothrow) Functions(loaded) : nullptr;
  if (functions_ == nullptr) {
    (void)::dlclose(library);
    return false;
  }
  library_ = library;
  chosen_ = &manager;
  return true;
}

bool LoadedOdbcInstaller::load() {
  if (functions_ != nullptr) return true;
  if (tried_) return false;
  tried_ = true;
  home_from_user_database();
  for (const DriverManager* manager : driver_managers_in_order()) {
    if (load_one(*manager)) return true;
  }
  return false;
}

const void* LoadedOdbcInstaller::CFBundleGetBundleWithIdentifier(const char* identifier) {
  if (identifier == nullptr || std::strcmp(identifier, kOdbcInstallerBundleId) != 0) return nullptr;
  return load() ? functions_ : nullptr;
}

bool LoadedOdbcInstaller::SQLSetConfigMode(std::uint16_t mode) {
  return load() && functions_->set_config_mode(mode);
}

bool LoadedOdbcInstaller::SQLInstallDriverEx(const char* driver_attributes, const char* path_in,
                                             char* path_out, std::uint16_t path_out_max,
                                             std::uint16_t* path_out_length, std::uint16_t request,
                                             std::uint32_t* usage_count) {
  if (!load()) return false;
  // The count goes in as the caller set it (a driver manager may read it)
  // and comes back as the driver manager left it.
  std::uint64_t count = 0;
  if (usage_count != nullptr) std::memcpy(&count, usage_count, sizeof *usage_count);
  const bool installed = functions_->install_driver_ex(driver_attributes, path_in, path_out,
                                                       path_out_max, path_out_length, request,
                                                       usage_count != nullptr ? &count : nullptr);
  if (usage_count != nullptr) *usage_count = low_word_of(count);
  return installed;
}

std::int16_t LoadedOdbcInstaller::SQLInstallerError(std::uint16_t record, std::uint32_t* error_code,
                                                    char* message, std::uint16_t message_max,
                                                    std::uint16_t* message_length) {
  if (!load()) return SQL_NO_DATA;
  std::uint64_t code = 0;
  const std::int16_t result =
      functions_->installer_error(record, &code, message, message_max, message_length);
  if (error_code != nullptr) *error_code = low_word_of(code);
  return result;
}

bool LoadedOdbcInstaller::SQLWriteDSNToIni(const char* data_source, const char* driver) {
  return load() && functions_->write_dsn_to_ini(data_source, driver);
}

int LoadedOdbcInstaller::SQLGetPrivateProfileString(const char* section, const char* key,
                                                    const char* default_value, char* out,
                                                    int out_size, const char* file_name) {
  if (!load()) return 0;
  return functions_->get_private_profile_string(section, key, default_value, out, out_size,
                                                file_name);
}

bool LoadedOdbcInstaller::SQLWritePrivateProfileString(const char* section, const char* key,
                                                       const char* value, const char* file_name) {
  return load() && functions_->write_private_profile_string(section, key, value, file_name);
}

// iODBC keeps no usage count and leaves the count's room as it was: zeroed
// room then reads as "none left", which is what its removal did.
bool LoadedOdbcInstaller::SQLRemoveDriver(const char* driver, bool remove_data_sources,
                                          std::uint32_t* usage_count) {
  if (!load()) return false;
  std::uint64_t count = 0;
  const bool removed = functions_->remove_driver(driver, remove_data_sources ? 1 : 0, &count);
  if (usage_count != nullptr) *usage_count = low_word_of(count);
  return removed;
}

bool LoadedOdbcInstaller::SQLRemoveDSNFromIni(const char* data_source) {
  return load() && functions_->remove_dsn_from_ini(data_source);
}

}  // namespace platform
