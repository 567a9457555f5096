// The two driver managers that read the files this library writes, unixODBC
// and iODBC, asked through their own installer libraries what a key of a
// user odbc.ini holds. Each question runs in a child process of its own:
// both libraries export the same names, so they are loaded with dlopen and
// RTLD_LOCAL, never together into one namespace, and a child also keeps
// whatever either library caches from one file away from the next.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "writer_test_support.h"

namespace driver_managers {

struct DriverManager {
  const char* name;
  const char* library;
};

// iODBC's runtime library comes from Debian's libiodbc2; its -dev package
// would conflict with unixODBC's.
inline constexpr DriverManager kAll[] = {
    {"unixODBC", "libodbcinst.so.2"},
    {"iODBC", "libiodbcinst.so.2"},
};

// The installer API as both libraries declare it; declared here rather than
// taken from either's headers.
using GetPrivateProfileString = int (*)(const char* section, const char* key, const char* fallback,
                                        char* out, int out_size, const char* file_name);
using SetConfigMode = int (*)(unsigned short mode);
inline constexpr unsigned short kUserDsn = 1;  // ODBC_USER_DSN

// Given back when the key is not there: no file in these tests holds it.
inline constexpr const char* kAbsent = "\x01(absent)";

inline bool running_in_ci() {
  const char* ci = getenv("CI");
  return ci != nullptr && strcmp(ci, "true") == 0;
}

inline bool loadable(const DriverManager& manager) {
  void* library = dlopen(manager.library, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return false;
  dlclose(library);
  return true;
}

// What `manager` reads for `key` in `section` of the user file `path`; the
// folder `home` stands in for the home and the system folder, so that no
// file of the machine takes part. An error text instead when the question
// could not be asked.
struct Reading {
  std::string value;
  std::string error;
};

inline Reading read_key(const DriverManager& manager, const std::string& home,
                        const std::string& path, const std::string& section,
                        const std::string& key) {
  const std::string reply = writer_test::run_in_child([&] {
    setenv("HOME", home.c_str(), 1);
    setenv("ODBCSYSINI", home.c_str(), 1);
    setenv("ODBCINI", path.c_str(), 1);
    unsetenv("ODBCSEARCH");
    unsetenv("ODBCINSTINI");
    void* library = dlopen(manager.library, RTLD_NOW | RTLD_LOCAL);
    auto set_mode =
        library ? reinterpret_cast<SetConfigMode>(dlsym(library, "SQLSetConfigMode")) : nullptr;
    auto get = library ? reinterpret_cast<GetPrivateProfileString>(
                             dlsym(library, "SQLGetPrivateProfileString"))
                       : nullptr;
    if (set_mode == nullptr || get == nullptr) {
      return std::string("Ecannot load ") + manager.library + ": " +
             (library ? "missing symbols" : dlerror());
    }
    char value[4096] = {};
    set_mode(kUserDsn);
    const int size = get(section.c_str(), key.c_str(), kAbsent, value, sizeof value, "odbc.ini");
    return size < 0 ? std::string("Enegative result") : "V" + std::string(value);
  });
  if (reply.empty()) return {"", "the child gave no answer"};
  if (reply[0] == 'V') return {reply.substr(1), ""};
  return {"", reply[0] == 'E' ? reply.substr(1) : reply};
}

}  // namespace driver_managers

// Tests that ask the driver managers skip where one is not installed, and
// fail under CI, where both must be.
#define DRIVER_MANAGERS_NEEDED()                                                                   \
  do {                                                                                             \
    for (const auto& driver_managers_one : ::driver_managers::kAll) {                              \
      if (::driver_managers::loadable(driver_managers_one)) continue;                              \
      if (::driver_managers::running_in_ci()) FAIL() << "needed: " << driver_managers_one.library; \
      GTEST_SKIP() << "needs " << driver_managers_one.library;                                     \
    }                                                                                              \
  } while (0)
