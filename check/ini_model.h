// A configuration file read whole, once, into sections and entries, so that
// a thousand data sources cost one pass over the file instead of one rescan
// per lookup. Names compare as the reader and the driver managers compare
// them: whole strings, ASCII case ignored; the first of equal names counts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inifile/inifile.h"

namespace check {

[[nodiscard]] bool same_name(std::string_view a, std::string_view b);

struct IniEntry {
  std::string key;
  std::string value;
};

class IniSection {
 public:
  explicit IniSection(std::string_view name) : name_(name) {}

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] const std::vector<IniEntry>& entries() const { return entries_; }
  // The value of the first entry of `key`, or null. Indexed: a listing of
  // a thousand data sources is looked up once for each of them.
  [[nodiscard]] const std::string* value(std::string_view key) const;

  void add(std::string_view key, std::string_view value);

 private:
  std::string name_;
  std::vector<IniEntry> entries_;
  std::unordered_map<std::string, std::size_t> first_by_key_;
};

class IniModel {
 public:
  // The first section of that name, or null.
  [[nodiscard]] const IniSection* section(std::string_view name) const;
  [[nodiscard]] const std::string* value(std::string_view section, std::string_view key) const;
  [[nodiscard]] const std::vector<IniSection>& sections() const { return sections_; }
  // A line longer than the reader's limit was met: its value is incomplete.
  [[nodiscard]] bool has_cut_lines() const { return cut_; }

  void add_section(std::string_view name);
  // Entries before the first header belong to no section and are dropped,
  // as the driver managers never find them either.
  void add_entry(std::string_view key, std::string_view value);
  void mark_cut() { cut_ = true; }

 private:
  std::vector<IniSection> sections_;
  std::unordered_map<std::string, std::size_t> first_by_name_;
  bool cut_ = false;
};

enum class ReadEnd { whole, too_large };

inline constexpr int kEntriesBetweenBoundChecks = 64;

// Reads every entry of an open handle into `model`, stopping once the
// stream has passed `max_bytes`: a file that grows while it is read cannot
// keep the reader going. The position is looked at every
// kEntriesBetweenBoundChecks entries (each look is a system call), so the
// read may pass the bound by that many lines.
[[nodiscard]] ReadEnd read_ini(IniFile* handle, long max_bytes, IniModel& model);

}  // namespace check
