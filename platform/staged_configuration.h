// A run's configuration files as one transaction. The driver manager
// rewrites the files it is pointed at in place, without a lock, a sync or a
// second look at what it wrote; so it is never pointed at the live files.
// Before the run's first driver-manager call, stage() takes the run's lock
// (so that two setups, or a setup and a removal, never interleave), removes
// what a killed run left of its staging, and copies the live files into a
// fresh private staging folder, where the driver manager then works. After
// the calls the stage above reads the staged files back, checks them against
// what it asked for, and hands each live file the changes to its own entries
// alone (commit()), which the INI writer makes in one replacement of that
// file, re-reading it at that moment. finish() removes the staging folder
// and gives the lock back; so does the destructor.
//
// What holds on failure: until a commit, no live file has changed. Each
// commit changes one live file, whole or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "inifile/inifile.h"
#include "platform/fixed_buf.h"

namespace platform {

// A file's entries as our reader reads them: the first section of each name
// as lookups see it, its keys in file order (the first of each name).
struct IniKey {
  std::string name;
  std::string value;
};
struct IniSection {
  std::string name;
  std::vector<IniKey> keys;
};
using IniContents = std::vector<IniSection>;

// The two kinds of file an installer call names ("odbc.ini", "odbcinst.ini").
enum class ConfigKind : std::uint8_t { data_sources, drivers };

// One live file of the run and its staged copy.
struct StagedFile {
  PathBuf live;           // the live file, as failure lines name it
  bool absent = false;    // there was no live file when it was copied
  bool writable = false;  // the run may change it: a destination run never
                          // changes the running system's files
};

// Which state of a staged copy is read: as it was copied from the live file,
// or as the driver manager left it.
enum class StagedCopy : std::uint8_t { as_copied, as_left };

// Why a step failed: what it was doing (a text of the failure line), on which
// path, and errno.
struct StagingFailure {
  std::string_view doing;
  PathBuf path;
  int error = 0;
};

// A failure's texts, for the lines that say why.
inline constexpr std::string_view kCannotStage = "Cannot copy ";
inline constexpr std::string_view kCannotLock = "Cannot lock ";
inline constexpr std::string_view kLockHeldTooLong = "Another setup or removal holds ";
inline constexpr std::string_view kCannotWrite = "Cannot write ";
inline constexpr std::string_view kStrayFile = "The driver manager wrote a file of its own: ";

// The texts above by number, so that a failure can cross a process boundary.
inline constexpr std::string_view kStagingTexts[] = {kCannotStage, kCannotLock, kLockHeldTooLong,
                                                     kCannotWrite, kStrayFile};

class StagedConfiguration {
 public:
  virtual ~StagedConfiguration() = default;

  // Takes the lock, removes leftovers, copies the live files and points the
  // driver manager at the copies; before its first call. False, with
  // `failure` set and nothing live changed, when any of it fails.
  [[nodiscard]] virtual bool stage(StagingFailure& failure) = 0;

  // False where the run works on the live files themselves, with no staging
  // to check or commit (a stand-in for tests that look at other things).
  [[nodiscard]] virtual bool staged() const = 0;

  // The distinct live files of the run, after stage().
  [[nodiscard]] virtual std::span<const StagedFile> files() const = 0;

  // Which of files() an installer call made in `mode` on a file of `kind`
  // reaches, by the rules of the driver manager in use; -1 for none. Known
  // once the driver manager is loaded.
  [[nodiscard]] virtual int file_for(std::uint16_t mode, ConfigKind kind) const = 0;

  // Whether the driver manager in use lists its drivers under "ODBC Drivers".
  [[nodiscard]] virtual bool lists_drivers() const = 0;

  // The first section named `name` (ASCII case ignored) in files()[index],
  // in the state `which`: `found` says whether there is one. False, with
  // errno, when the copy cannot be read.
  [[nodiscard]] virtual bool read_section(std::size_t index, StagedCopy which,
                                          std::string_view name, IniSection& section,
                                          bool& found) = 0;

  // Whether the driver manager left files()[index] with every entry as it
  // was copied. False, with errno, when the copy cannot be read.
  [[nodiscard]] virtual bool unchanged(std::size_t index, bool& same) = 0;

  // False, with `failure` naming it, when the staging folder holds anything
  // but the staged files: the driver manager fell back to a file of its own.
  [[nodiscard]] virtual bool only_staged_files(StagingFailure& failure) = 0;

  // Makes `changes` in the live files()[index] through ini_write_keys, in one
  // call: 0, or the errno of the first change that failed. A live file that
  // was absent is created first, with the mode and owner the migration gives.
  [[nodiscard]] virtual int commit(std::size_t index, std::span<IniKeyChange> changes) = 0;

  // Removes the staging folder and releases the lock.
  virtual void finish() = 0;
};

// For runs and tests without staging: stage() does nothing and succeeds,
// staged() is false, nothing is listed, read or committed.
class ConfigurationInPlace final : public StagedConfiguration {
 public:
  bool stage(StagingFailure&) override { return true; }
  bool staged() const override { return false; }
  std::span<const StagedFile> files() const override { return {}; }
  int file_for(std::uint16_t, ConfigKind) const override { return -1; }
  bool lists_drivers() const override { return false; }
  bool read_section(std::size_t, StagedCopy, std::string_view, IniSection&, bool&) override {
    return false;
  }
  bool unchanged(std::size_t, bool&) override { return false; }
  bool only_staged_files(StagingFailure&) override { return true; }
  int commit(std::size_t, std::span<IniKeyChange>) override { return 0; }
  void finish() override {}
};

inline StagedConfiguration& configuration_in_place() {
  static ConfigurationInPlace in_place;
  return in_place;
}

}  // namespace platform
