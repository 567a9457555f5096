// The ODBC installer API served by a child process that runs with the ids of
// the account that owns the destination tree.
//
// A driver manager opens its files by path, follows links, creates files
// through dangling ones and blocks on FIFOs. A root run must therefore never
// let it work inside a tree another account controls: there, every call is
// made in a child that has become that account, so the driver manager can
// reach exactly what the account could reach without root. The child never
// execs; having dropped root's ids it cannot be traced or inspected by the
// account. Each call waits for the child at most the driver-manager deadline,
// and all the calls of a run together at most the run's deadline; a child
// that takes longer is killed, every later call fails, and the error record
// of each says which deadline passed.
//
// This file is the run's side; the child's is odbc_installer_owner_child.h,
// and what they send each other is odbc_installer_wire.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "platform/destination_tree.h"
#include "platform/odbc_files.h"
#include "platform/odbc_installer.h"
#include "platform/staged_configuration.h"

namespace platform {

enum class OwnerCall : std::uint8_t;

class OwnerOdbcInstaller final : public OdbcInstaller {
 public:
  OwnerOdbcInstaller(const OdbcFiles& files, TreeOwner owner);
  ~OwnerOdbcInstaller() override;
  OwnerOdbcInstaller(const OwnerOdbcInstaller&) = delete;
  OwnerOdbcInstaller& operator=(const OwnerOdbcInstaller&) = delete;

  // Each call is one request to the child and its answer; the parameters
  // are the interface's. Output areas are filled only from a whole answer.
  const void* CFBundleGetBundleWithIdentifier(const char*) override;
  bool SQLSetConfigMode(std::uint16_t) override;
  bool SQLInstallDriverEx(const char*, const char*, char*, std::uint16_t, std::uint16_t*,
                          std::uint16_t, std::uint32_t*) override;
  std::int16_t SQLInstallerError(std::uint16_t, std::uint32_t*, char*, std::uint16_t,
                                 std::uint16_t*) override;
  bool SQLWriteDSNToIni(const char*, const char*) override;
  int SQLGetPrivateProfileString(const char*, const char*, const char*, char*, int,
                                 const char*) override;
  bool SQLWritePrivateProfileString(const char*, const char*, const char*, const char*) override;
  bool SQLRemoveDriver(const char*, bool, std::uint32_t*) override;
  bool SQLRemoveDSNFromIni(const char*) override;

  struct Channel;

 private:
  friend class OwnerStagedConfiguration;

  Channel* channel();
  Channel* start(OwnerCall call);
  [[nodiscard]] const char* why_gone() const;

  OdbcFiles files_;
  TreeOwner owner_;
  std::unique_ptr<Channel> channel_;
  bool started_ = false;
};

// The staged configuration of a tree another account controls: the lock,
// the staging, the reading back and the commit all happen in the owner's
// child, with the owner's rights; this side only asks and hears the answer.
// Every call goes over `installer`'s channel, bounded as its calls are; a
// child that does not answer fails the call.
class OwnerStagedConfiguration final : public StagedConfiguration {
 public:
  explicit OwnerStagedConfiguration(OwnerOdbcInstaller& installer) : installer_(installer) {}

  bool stage(StagingFailure& failure) override;
  bool staged() const override { return staged_; }
  std::span<const StagedFile> files() const override { return {files_.data(), count_}; }
  int file_for(std::uint16_t mode, ConfigKind kind) const override;
  bool lists_drivers() const override;
  bool read_section(std::size_t index, StagedCopy which, std::string_view name, IniSection& section,
                    bool& found) override;
  bool unchanged(std::size_t index, bool& same) override;
  bool only_staged_files(StagingFailure& failure) override;
  int commit(std::size_t index, std::span<IniKeyChange> changes) override;
  void finish() override;

 private:
  OwnerOdbcInstaller& installer_;
  bool staged_ = false;
  std::array<StagedFile, 4> files_{};
  std::size_t count_ = 0;
};

}  // namespace platform
