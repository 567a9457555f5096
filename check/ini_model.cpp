/*
 * Parsed entries become sections that can be looked up by name without rescanning the text.
 * read_ini pulls entries from the reader and feeds the model, which keeps them in file order in
 * vectors, beside maps from the folded name to the index of its first occurrence. Lookups return
 * pointers into those vectors, so fill the model first: a later add may move what they point at.
 */
#include "check/ini_model.h"

#include <cstdio>

namespace check {

namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string folded(std::string_view name) {
  std::string key(name);
  for (char& c : key) c = fold(c);
  return key;
}

}  // namespace

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

const std::string* IniSection::value(std::string_view key) const {
  const auto found = first_by_key_.find(folded(key));
  return found == first_by_key_.end() ? nullptr : &entries_[found->second].value;
}

void IniSection::add(std::string_view key, std::string_view value) {
  // emplace leaves an existing key alone: after "Driver" and then "DRIVER" the map still holds
  // driver at 0. It runs before push_back because the size is then the new entry's index.
  first_by_key_.emplace(folded(key), entries_.size());
  entries_.push_back({std::string(key), std::string(value)});
}

const IniSection* IniModel::section(std::string_view name) const {
  const auto found = first_by_name_.find(folded(name));
  return found == first_by_name_.end() ? nullptr : &sections_[found->second];
}

const std::string* IniModel::value(std::string_view section_name, std::string_view key) const {
  const IniSection* found = section(section_name);
  return found == nullptr ? nullptr : found->value(key);
}

void IniModel::add_section(std::string_view name) {
  first_by_name_.emplace(folded(name), sections_.size());
  sections_.emplace_back(name);
}

void IniModel::add_entry(std::string_view key, std::string_view value) {
  if (sections_.empty()) return;
  // A repeated header has a slot of its own, so its entries land there, out of reach of lookups by
  // name.
  sections_.back().add(key, value);
}

ReadEnd read_ini(IniFile* handle, long max_bytes, IniModel& model) {
  bool in_section = false;
  for (int entries = 1; ini_next_entry(handle) == 0; ++entries) {
    if (entries % kEntriesBetweenBoundChecks == 0 && ini_tell(handle) > max_bytes) {
      return ReadEnd::too_large;
    }
    if (ini_entry_cut(handle) == 1) model.mark_cut();
    const unsigned kind = handle->state & INI_KIND_MASK;
    if (kind == INI_ENTRY_SECTION && handle->section != nullptr) {
      model.add_section(handle->section);
      in_section = true;
    } else if (kind == INI_ENTRY_KEYVALUE && in_section) {
      model.add_entry(handle->key, handle->value != nullptr ? handle->value : "");
    }
  }
  // Catches a file that passed the bound after the loop's last look, or ended before the 64th
  // entry.
  return ini_tell(handle) > max_bytes ? ReadEnd::too_large : ReadEnd::whole;
}

}  // namespace check
