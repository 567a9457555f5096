#include "registration/commit_registration.h"

#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "registration/driver_binding.h"
#include "registration/installer_refusal.h"
#include "registration/transaction_lines.h"

namespace registration {

namespace {

using outcome::StageResult;
using platform::ConfigKind;
using platform::IniContents;
using platform::IniKey;
using platform::IniSection;
using Call = AskedChange::Call;

constexpr std::string_view kDriversList = "ODBC Drivers";
constexpr std::string_view kDataSourcesList = "ODBC Data Sources";
// The key in which the driver managers that count keep a driver's count.
constexpr std::string_view kUsageCount = "UsageCount";

const IniSection* find_section(const IniContents& contents, std::string_view name) {
  for (const IniSection& section : contents) {
    if (equal_ignoring_ascii_case(section.name, name)) return &section;
  }
  return nullptr;
}

const IniKey* find_key(const IniSection* section, std::string_view name) {
  if (section == nullptr) return nullptr;
  for (const IniKey& key : section->keys) {
    if (equal_ignoring_ascii_case(key.name, name)) return &key;
  }
  return nullptr;
}

// What must read back from one staged file: a key with a value (or just
// present), a key gone, or a section gone.
struct Expected {
  int file;
  std::string section;
  bool whole_section;  // the section is there or gone, whatever its keys
  std::string key;
  bool present;
  bool check_value;
  std::string value;
};

// A later call on the same entry decides what it holds.
void expect(std::vector<Expected>& all, Expected next) {
  std::erase_if(all, [&](const Expected& earlier) {
    return earlier.file == next.file && equal_ignoring_ascii_case(earlier.section, next.section) &&
           (next.whole_section || earlier.whole_section ||
            equal_ignoring_ascii_case(earlier.key, next.key));
  });
  all.push_back(std::move(next));
}

// The entries a commit may change in one file, as the calls named them.
struct Touched {
  int file;
  std::string section;
  bool whole;  // the section is ours: it may come or go with all its keys
  std::vector<std::string> keys;
};

void touch(std::vector<Touched>& all, int file, std::string_view section, bool whole,
           std::string_view key) {
  Touched* found = nullptr;
  for (Touched& each : all) {
    if (each.file == file && equal_ignoring_ascii_case(each.section, section)) found = &each;
  }
  if (found == nullptr) found = &all.emplace_back(Touched{file, std::string(section), false, {}});
  found->whole = found->whole || whole;
  if (key.empty()) return;
  for (const std::string& each : found->keys) {
    if (equal_ignoring_ascii_case(each, key)) return;
  }
  found->keys.emplace_back(key);
}

struct Plan {
  std::vector<Expected> expected;
  std::vector<Touched> touched;
};

Plan plan_from(const std::vector<AskedChange>& asked,
               const platform::StagedConfiguration& staging) {
  Plan plan;
  const bool lists_drivers = staging.lists_drivers();
  for (const AskedChange& change : asked) {
    const ConfigKind kind = change.drivers_file ? ConfigKind::drivers : ConfigKind::data_sources;
    const int file = staging.file_for(change.mode, kind);
    const std::string& name = change.section;
    switch (change.call) {
      case Call::install_driver:
        for (const auto& [key, value] : change.pairs) {
          expect(plan.expected, {file, name, false, key, true, true, value});
          touch(plan.touched, file, name, true, key);
        }
        touch(plan.touched, file, name, true, kUsageCount);
        if (lists_drivers)
          expect(plan.expected, {file, std::string(kDriversList), false, name, true, false, {}});
        touch(plan.touched, file, kDriversList, false, name);
        break;
      case Call::remove_driver:
        if (change.count == 0) {
          expect(plan.expected, {file, name, true, {}, false, false, {}});
          if (lists_drivers)
            expect(plan.expected, {file, std::string(kDriversList), false, name, false, false, {}});
        }
        touch(plan.touched, file, name, true, kUsageCount);
        touch(plan.touched, file, kDriversList, false, name);
        break;
      case Call::write_data_source:
        // Its Driver is what the driver manager makes of the driver's name
        // (iODBC writes the library's path); the repair's own write of it
        // is checked where it is asked.
        expect(plan.expected, {file, name, true, {}, true, false, {}});
        touch(plan.touched, file, name, true, "Driver");
        touch(plan.touched, file, kDataSourcesList, false, name);
        break;
      case Call::remove_data_source:
        expect(plan.expected, {file, name, true, {}, false, false, {}});
        touch(plan.touched, file, name, true, {});
        touch(plan.touched, file, kDataSourcesList, false, name);
        break;
      case Call::write_value:
        if (!change.has_key) {
          expect(plan.expected, {file, name, true, {}, false, false, {}});
          touch(plan.touched, file, name, true, {});
        } else {
          expect(plan.expected,
                 {file, name, false, change.key, change.has_value, change.has_value, change.value});
          touch(plan.touched, file, name, false, change.key);
        }
        break;
    }
  }
  return plan;
}

std::string live_name(const platform::StagedConfiguration& staging, int file) {
  if (file < 0 || std::size_t(file) >= staging.files().size()) return std::string(kNoKnownFile);
  return std::string(staging.files()[std::size_t(file)].live.view());
}

bool reads_back(const Expected& expected, const std::vector<IniContents>& after) {
  if (expected.file < 0 || std::size_t(expected.file) >= after.size()) return false;
  const IniSection* section = find_section(after[std::size_t(expected.file)], expected.section);
  if (expected.whole_section) return (section != nullptr) == expected.present;
  const IniKey* key = find_key(section, expected.key);
  if (!expected.present) return key == nullptr;
  return key != nullptr && (!expected.check_value || key->value == expected.value);
}

void report_not_read_back(const Expected& expected, const platform::StagedConfiguration& staging,
                          platform::ReportStream& report) {
  std::string context(expected.present ? kNotWritten : kNotRemoved);
  context += "[" + expected.section + "]";
  if (!expected.whole_section) context += " " + expected.key;
  context += expected.present ? kInFile : kFromFile;
  report_failure(report, context, live_name(staging, expected.file));
}

// The changes that bring the live file's entries of `touched` to what the
// staged copy holds, from what it held when it was copied. Removals come
// first, then the keys set, in a row, so the writer sets them in one pass.
void changes_for(const Touched& touched, const IniContents& before, const IniContents& after,
                 std::vector<IniKeyChange>& removals, std::vector<IniKeyChange>& sets) {
  const IniSection* was = find_section(before, touched.section);
  const IniSection* is = find_section(after, touched.section);
  const char* section = touched.section.c_str();
  if (was != nullptr && is == nullptr && touched.whole) {
    removals.push_back({section, nullptr, nullptr, 0, 0});
    return;
  }
  if (was == nullptr && is != nullptr && touched.whole) {
    for (const IniKey& key : is->keys) {
      sets.push_back({section, key.name.c_str(), key.value.c_str(), 0, 0});
    }
    return;
  }
  for (const std::string& name : touched.keys) {
    const IniKey* old_key = find_key(was, name);
    const IniKey* new_key = find_key(is, name);
    if (new_key != nullptr && (old_key == nullptr || old_key->value != new_key->value)) {
      sets.push_back({section, new_key->name.c_str(), new_key->value.c_str(), 0, 0});
    } else if (new_key == nullptr && old_key != nullptr) {
      removals.push_back({section, old_key->name.c_str(), nullptr, 0, 0});
    }
  }
}

bool is_list(std::string_view section) {
  return equal_ignoring_ascii_case(section, kDriversList) ||
         equal_ignoring_ascii_case(section, kDataSourcesList);
}

void report_cannot_read(const platform::StagedFile& file, platform::ReportStream& report) {
  report_failure(report, std::string(kCannotReadStaged) + std::string(file.live.view()) + ": ",
                 std::strerror(errno));
}

// The sections the checks and the changes look at, in both states of each
// copy: only those, so that the staged files are never handed over whole.
bool read_needed_sections(const Plan& plan, platform::StagedConfiguration& staging,
                          std::vector<IniContents>& before, std::vector<IniContents>& after,
                          platform::ReportStream& report) {
  const auto files = staging.files();
  const auto read_one = [&](int file, const std::string& name) {
    if (file < 0 || std::size_t(file) >= files.size()) return true;
    if (find_section(after[std::size_t(file)], name) != nullptr ||
        find_section(before[std::size_t(file)], name) != nullptr) {
      return true;
    }
    for (const auto which : {platform::StagedCopy::as_copied, platform::StagedCopy::as_left}) {
      IniSection section;
      bool found = false;
      if (!staging.read_section(std::size_t(file), which, name, section, found)) {
        report_cannot_read(files[std::size_t(file)], report);
        return false;
      }
      if (found) {
        (which == platform::StagedCopy::as_copied ? before : after)[std::size_t(file)].push_back(
            std::move(section));
      }
    }
    return true;
  };
  for (const Expected& expected : plan.expected) {
    if (!read_one(expected.file, expected.section)) return false;
  }
  for (const Touched& touched : plan.touched) {
    if (!read_one(touched.file, touched.section)) return false;
  }
  return true;
}

void report_staging_failure(const platform::StagingFailure& failure,
                            platform::ReportStream& report) {
  std::string context(failure.doing);
  context += failure.path.view();
  if (failure.error == 0) {
    report_failure(report, context, "");
  } else {
    context += ": ";
    report_failure(report, context, std::strerror(failure.error));
  }
}

// The drivers' files first: a run ended between two commits has then
// registered its drivers and not yet its data source, as one that ended
// before the data-source stage would have.
bool drivers_file(const Plan& plan, int file) {
  for (const Touched& each : plan.touched) {
    if (each.file == file && equal_ignoring_ascii_case(each.section, kDriversList)) return true;
  }
  return false;
}

void record_committed(const platform::StagedFile& file, std::size_t changes,
                      platform::SystemLog& log) {
  platform::LogRecord record;
  record.text("committed: ")
      .name(file.live.view())
      .text(" (")
      .number(static_cast<long long>(changes));
  record.text(changes == 1 ? " change)" : " changes)");
  log.record(platform::LogTopic::run, record.view());
}

// The count each of our drivers has after the run, where the driver manager
// keeps one, and each driver whose section the run removed.
void record_usage_counts(const Plan& plan, const std::span<const platform::StagedFile> files,
                         const std::vector<IniContents>& after, platform::SystemLog& log) {
  for (const Touched& touched : plan.touched) {
    if (!touched.whole || is_list(touched.section) || touched.file < 0 ||
        std::size_t(touched.file) >= after.size()) {
      continue;
    }
    const IniSection* section = find_section(after[std::size_t(touched.file)], touched.section);
    const std::string_view live = files[std::size_t(touched.file)].live.view();
    platform::LogRecord record;
    if (section == nullptr) {
      record.text("removed: ").name(touched.section).text(" from ").name(live);
    } else if (const IniKey* count = find_key(section, kUsageCount); count != nullptr) {
      record.text("usage count: ").name(touched.section).text(" ").name(count->value);
      record.text(" in ").name(live);
    } else {
      continue;
    }
    log.record(platform::LogTopic::run, record.view());
  }
}

}  // namespace

StageResult stage_registration(platform::StagedConfiguration& staging,
                               platform::ReportStream& report) {
  platform::StagingFailure failure;
  if (staging.stage(failure)) return StageResult::succeeded;
  staging.finish();
  report_staging_failure(failure, report);
  return StageResult::failed;
}

StageResult commit_registration(const std::vector<AskedChange>& asked,
                                platform::StagedConfiguration& staging,
                                platform::ReportStream& report, platform::SystemLog& log) {
  struct Finish {
    platform::StagedConfiguration& staging;
    ~Finish() { staging.finish(); }
  } finish{staging};
  if (!staging.staged()) return StageResult::succeeded;

  platform::StagingFailure failure;
  if (!staging.only_staged_files(failure)) {
    report_staging_failure(failure, report);
    return StageResult::failed;
  }
  const auto files = staging.files();
  const Plan plan = plan_from(asked, staging);
  std::vector<IniContents> before(files.size()), after(files.size());
  if (!read_needed_sections(plan, staging, before, after, report)) return StageResult::failed;
  for (const Expected& expected : plan.expected) {
    if (!reads_back(expected, after)) {
      report_not_read_back(expected, staging, report);
      return StageResult::failed;
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    bool same = true;
    if (!files[i].writable && !staging.unchanged(i, same)) {
      report_cannot_read(files[i], report);
      return StageResult::failed;
    }
    if (!same) {
      report_failure(report, std::string(kChangedOtherFile) + std::string(files[i].live.view()),
                     kWhichStays);
      return StageResult::failed;
    }
  }

  for (const bool drivers_pass : {true, false}) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (drivers_file(plan, int(i)) != drivers_pass) continue;
      std::vector<IniKeyChange> removals, sets;
      // The lists first: a new file then begins with them, as the driver
      // managers lay their files out. iODBC 3.52.9 reads freed memory when
      // it reinstalls a driver whose section opens the file.
      for (const bool lists : {true, false}) {
        for (const Touched& touched : plan.touched) {
          if (touched.file == int(i) && is_list(touched.section) == lists) {
            changes_for(touched, before[i], after[i], removals, sets);
          }
        }
      }
      removals.insert(removals.end(), sets.begin(), sets.end());
      if (removals.empty()) continue;
      const int error = staging.commit(i, removals);
      if (error != 0) {
        report_failure(
            report, std::string(platform::kCannotWrite) + std::string(files[i].live.view()) + ": ",
            std::strerror(error));
        return StageResult::failed;
      }
      record_committed(files[i], removals.size(), log);
    }
  }
  record_usage_counts(plan, files, after, log);
  return StageResult::succeeded;
}

}  // namespace registration
