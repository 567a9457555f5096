// The ODBC installer API served by a child process that runs with the ids of
// the account that owns the destination tree.
//
// A driver manager opens its files by path, follows links, creates files
// through dangling ones and blocks on FIFOs. A root run must therefore never
// let it work inside a tree another account controls: there, every call is
// made in a child that has become that account, so the driver manager can
// reach exactly what the account could reach without root. The child never
// execs; having dropped root's ids it cannot be traced or inspected by the
// account. Each call waits for the child at most the driver-manager deadline;
// a child that takes longer is killed and every later call fails.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>

#include "platform/odbc_files.h"
#include "platform/odbc_installer.h"

namespace platform {

struct TreeOwner {
  uid_t uid;
  gid_t gid;
};

class OwnerOdbcInstaller final : public OdbcInstaller {
 public:
  OwnerOdbcInstaller(const OdbcFiles& files, TreeOwner owner);
  ~OwnerOdbcInstaller() override;
  OwnerOdbcInstaller(const OwnerOdbcInstaller&) = delete;
  OwnerOdbcInstaller& operator=(const OwnerOdbcInstaller&) = delete;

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

  struct Channel;
  enum class Call : std::uint8_t;  // the calls the child serves

 private:
  Channel* channel();
  Channel* start(Call call);

  OdbcFiles files_;
  TreeOwner owner_;
  std::unique_ptr<Channel> channel_;
  bool started_ = false;
};

}  // namespace platform
