// A staged configuration in memory: the files as copied and as the driver
// manager left them are set by the test; every commit is recorded as lines
// ("<file>: set [S] K = V", "<file>: delete [S] K", "<file>: remove [S]"),
// and a commit of a chosen file can be told to fail.
#pragma once

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "platform/staged_configuration.h"

namespace fakes {

class FakeStaging final : public platform::StagedConfiguration {
 public:
  struct File {
    std::string live;
    bool writable = true;
    platform::IniContents copied;
    platform::IniContents staged;
    platform::ConfigKind kind = platform::ConfigKind::data_sources;
  };

  // One file per kind in every mode unless a test says otherwise.
  std::vector<File> files_given;
  bool lists = false;
  bool stage_fails = false;
  std::string stray;        // a name the driver manager left in the staging folder
  int fail_commit_of = -1;  // index of a file whose commit fails
  int commit_error = ENOSPC;
  std::vector<std::string> commits;
  bool finished = false;
  bool stage_called = false;

  bool stage(platform::StagingFailure& failure) override {
    stage_called = true;
    if (!stage_fails) return true;
    failure.doing = platform::kCannotLock;
    (void)failure.path.assign("/Library/ODBC/.zephrane-odbc.lock");
    failure.error = EACCES;
    return false;
  }
  bool staged() const override { return true; }
  // Made from files_given on the first call, which the test has filled by then.
  std::span<const platform::StagedFile> files() const override {
    if (views_ == nullptr) {
      views_ = std::make_unique<platform::StagedFile[]>(files_given.size());
      for (std::size_t i = 0; i < files_given.size(); ++i) {
        (void)views_[i].live.assign(files_given[i].live);
        views_[i].writable = files_given[i].writable;
      }
    }
    return {views_.get(), files_given.size()};
  }
  int file_for(std::uint16_t, platform::ConfigKind kind) const override {
    for (std::size_t i = 0; i < files_given.size(); ++i) {
      if (files_given[i].kind == kind) return int(i);
    }
    return -1;
  }
  bool lists_drivers() const override { return lists; }
  bool read_section(std::size_t index, platform::StagedCopy which, std::string_view name,
                    platform::IniSection& section, bool& found) override {
    const File& file = files_given.at(index);
    found = false;
    for (const platform::IniSection& each :
         which == platform::StagedCopy::as_copied ? file.copied : file.staged) {
      if (each.name == name) {
        section = each;
        found = true;
        return true;
      }
    }
    return true;
  }
  bool unchanged(std::size_t index, bool& same) override {
    const File& file = files_given.at(index);
    same = file.copied.size() == file.staged.size();
    for (std::size_t i = 0; same && i < file.copied.size(); ++i) {
      same = file.copied[i].name == file.staged[i].name &&
             file.copied[i].keys.size() == file.staged[i].keys.size();
      for (std::size_t k = 0; same && k < file.copied[i].keys.size(); ++k) {
        same = file.copied[i].keys[k].name == file.staged[i].keys[k].name &&
               file.copied[i].keys[k].value == file.staged[i].keys[k].value;
      }
    }
    return true;
  }
  bool only_staged_files(platform::StagingFailure& failure) override {
    if (stray.empty()) return true;
    failure.doing = platform::kStrayFile;
    (void)failure.path.assign(stray);
    failure.error = 0;
    return false;
  }
  int commit(std::size_t index, std::span<IniKeyChange> changes) override {
    if (int(index) == fail_commit_of) return commit_error;
    for (const IniKeyChange& change : changes) {
      std::string line = files_given.at(index).live + ": ";
      if (change.key_name == nullptr) {
        line += "remove [" + std::string(change.section_name) + "]";
      } else if (change.new_value == nullptr) {
        line += "delete [" + std::string(change.section_name) + "] " + change.key_name;
      } else {
        line += "set [" + std::string(change.section_name) + "] " + change.key_name + " = " +
                change.new_value;
      }
      commits.push_back(line);
    }
    return 0;
  }
  void finish() override { finished = true; }

 private:
  mutable std::unique_ptr<platform::StagedFile[]> views_;
};

}  // namespace fakes
