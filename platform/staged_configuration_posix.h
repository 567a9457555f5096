// The staged configuration of a run whose driver manager is loaded into this
// process (platform/odbc_installer_loaded.h): the lock file and the staging
// folder lie in the run's configuration folder (the system's, or the
// destination's), and the driver manager is pointed at the staged copies
// before it loads. Generic POSIX code.
#pragma once

#include <array>

#include "platform/odbc_files.h"
#include "platform/odbc_installer_loaded.h"
#include "platform/run_lock_posix.h"
#include "platform/staged_configuration.h"
#include "platform/unique_fd.h"

namespace platform {

class PosixStagedConfiguration final : public StagedConfiguration {
 public:
  // `live` is copied; `loaded` must not have loaded its driver manager yet.
  PosixStagedConfiguration(const OdbcFiles& live, LoadedOdbcInstaller& loaded);
  ~PosixStagedConfiguration() override;
  PosixStagedConfiguration(const PosixStagedConfiguration&) = delete;
  PosixStagedConfiguration& operator=(const PosixStagedConfiguration&) = delete;

  bool stage(StagingFailure& failure) override;
  bool staged() const override { return staged_now_; }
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
  struct Place {
    const PathBuf* live_folder;  // in live_
    const char* name;            // "odbc.ini" or "odbcinst.ini"
    PathBuf staged;              // the staged copy
    bool in_user_folder;
  };

  const IniContents* contents(std::size_t index, StagedCopy which);
  bool add_file(const PathBuf& live_folder, bool user_folder, const char* name,
                const PathBuf& staged_folder, StagingFailure& failure);

  OdbcFiles live_;
  OdbcFiles staged_;
  LoadedOdbcInstaller& loaded_;
  RunLock lock_;
  UniqueFd lock_folder_;
  PathBuf staging_name_;
  PathBuf staging_path_;
  std::array<StagedFile, 4> files_{};
  std::array<Place, 4> places_{};
  // Each copy's entries, read once: as copied when it is made, as the
  // driver manager left it on the first look after the calls.
  std::array<IniContents, 4> copied_{};
  std::array<IniContents, 4> left_{};
  std::array<bool, 4> left_read_{};
  std::size_t count_ = 0;
  bool staged_now_ = false;
};

}  // namespace platform
