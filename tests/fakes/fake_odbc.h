// A driver manager in memory. It records every installer call as one line
// of text, keeps one odbc.ini per configuration mode, and behaves as the
// real one does where the stages depend on it: names compare without regard
// to case, SQLWriteDSNToIni replaces a whole section, and list reads return
// NUL-separated names ended by an empty one. Driver registrations are kept
// as usage counts, by driver name, the way either driver manager counts.
#pragma once

#include <strings.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/odbc_installer.h"

namespace fakes {

class FakeOdbc final : public platform::OdbcInstaller {
 public:
  struct Entry {
    std::string key, value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };
  using IniFile = std::vector<Section>;

  // Knobs.
  bool present = true;
  int refuse_install_number = 0;  // 1-based SQLInstallDriverEx call that fails; 0: none
  std::string refusal_message = "Invalid install path";
  bool queue_error_record = true;      // false: a refusal leaves no record behind
  bool keeps_usage_count = true;       // false: one removal removes, as iODBC does
  bool usage_count_key_counts = true;  // false: UsageCount written changes no count
  bool removal_keeps_listing = true;   // SQLRemoveDSNFromIni leaves "ODBC Data Sources" (unixODBC)
  int refuse_remove_number = 0;        // 1-based SQLRemoveDriver call that fails; 0: none
  bool refuse_dsn_removal = false;
  bool refuse_writes = false;  // SQLWritePrivateProfileString fails, changing nothing
  // 1-based number, counted over `calls`, of the one call that fails (FALSE,
  // or -1 for a read, as unixODBC answers), changing nothing; 0: none.
  // SQLInstallerError, which reports a failure, never fails.
  std::size_t fail_call_number = 0;
  std::string failure_message = "General error request failed";
  std::uint32_t failure_code = 11;  // 6: what was to be read is not there
  // How a listing too long for its area is cut: false, to the area's last
  // byte with no ending, as iODBC cuts it; true, before the first name that
  // does not fit, ended by an empty name, as unixODBC cuts it.
  bool list_cuts_before_name = false;
  // What SQLInstallDriverEx leaves in the usage count's room, as a driver
  // manager that counts may; 0 leaves the room alone, as unixODBC and iODBC do.
  std::uint32_t count_left_in_room = 0;

  // What happened.
  std::vector<std::string> calls;
  std::vector<std::string> installed_attribute_lists;  // raw bytes, NULs included
  std::vector<std::string> lookups;
  std::vector<int> list_areas;  // the room of each listing (a null key); 0 for a value read
  // Each SQLInstallDriverEx's usage-count room (its address, kept as a
  // number: the room is gone once the stage returns) and what it held then.
  std::vector<std::pair<std::uintptr_t, std::uint32_t>> count_rooms;
  std::map<std::uint16_t, IniFile> odbc_ini;          // by configuration mode
  std::map<std::string, std::uint32_t> usage_counts;  // the registered drivers

  void set(std::uint16_t mode, const std::string& section, const std::string& key,
           const std::string& value) {
    Section& s = section_named(mode, section);
    for (Entry& e : s.entries) {
      if (strcasecmp(e.key.c_str(), key.c_str()) == 0) {
        e.value = value;
        return;
      }
    }
    s.entries.push_back({key, value});
  }
  // "" when absent, as the real driver manager answers with the default.
  std::string get(std::uint16_t mode, const std::string& section, const std::string& key) {
    const Section* s = find_section(mode, section);
    if (s == nullptr) return "";
    for (const Entry& e : s->entries) {
      if (strcasecmp(e.key.c_str(), key.c_str()) == 0) return e.value;
    }
    return "";
  }
  const Section* find_section(std::uint16_t mode, const std::string& name) {
    for (const Section& s : odbc_ini[mode]) {
      if (strcasecmp(s.name.c_str(), name.c_str()) == 0) return &s;
    }
    return nullptr;
  }

  const void* CFBundleGetBundleWithIdentifier(const char* identifier) override {
    lookups.push_back(identifier);
    return present ? this : nullptr;
  }

  bool SQLSetConfigMode(std::uint16_t mode) override {
    calls.push_back("SQLSetConfigMode " + std::to_string(mode));
    if (failing_now()) return false;
    mode_ = mode;
    return true;
  }

  bool SQLInstallDriverEx(const char* attributes, const char* path_in, char* path_out,
                          std::uint16_t path_out_max, std::uint16_t*, std::uint16_t request,
                          std::uint32_t* usage_count) override {
    calls.push_back("SQLInstallDriverEx " + std::string(attributes) + " request " +
                    std::to_string(request) + " out " + std::to_string(path_out_max) +
                    (path_in == nullptr ? "" : " with input path") +
                    (usage_count != nullptr && *usage_count == 1 ? " count 1" : " count ?"));
    installed_attribute_lists.push_back(raw_list(attributes));
    count_rooms.emplace_back(reinterpret_cast<std::uintptr_t>(usage_count),
                             usage_count != nullptr ? *usage_count : 0);
    if (usage_count != nullptr && count_left_in_room != 0) *usage_count = count_left_in_room;
    if (path_out != nullptr && path_out_max > 0) path_out[0] = '\0';
    if (failing_now()) return false;
    const bool refused = ++installs_ == refuse_install_number;
    error_queued_ = refused && queue_error_record;
    if (!refused) {
      std::uint32_t& count = usage_counts[attributes];
      count = keeps_usage_count ? count + 1 : 1;
    }
    return !refused;
  }

  std::int16_t SQLInstallerError(std::uint16_t record, std::uint32_t* code, char* message,
                                 std::uint16_t message_max, std::uint16_t* length) override {
    calls.push_back("SQLInstallerError " + std::to_string(record) + " max " +
                    std::to_string(message_max));
    if (!error_queued_) return 100;  // SQL_NO_DATA: the area is left alone
    *code = failed_call_ ? failure_code : 12;
    const std::string& text = failed_call_ ? failure_message : refusal_message;
    const std::size_t n = std::min<std::size_t>(text.size(), message_max - 1);
    std::memcpy(message, text.data(), n);
    message[n] = '\0';
    if (length != nullptr) *length = std::uint16_t(n);
    return 0;
  }

  bool SQLWriteDSNToIni(const char* data_source, const char* driver) override {
    calls.push_back(std::string("SQLWriteDSNToIni ") + data_source + " = " + driver);
    if (failing_now()) return false;
    IniFile& file = odbc_ini[mode_];
    std::erase_if(file,
                  [&](const Section& s) { return strcasecmp(s.name.c_str(), data_source) == 0; });
    file.push_back({data_source, {{"Driver", driver}}});
    return true;
  }

  int SQLGetPrivateProfileString(const char* section, const char* key, const char* default_value,
                                 char* out, int out_size, const char* file_name) override {
    calls.push_back(std::string("SQLGetPrivateProfileString ") + section + " / " +
                    (key == nullptr ? "(list)" : key) + " in " + file_name);
    list_areas.push_back(key == nullptr ? out_size : 0);
    if (failing_now()) return -1;
    std::string answer;
    if (key == nullptr) {
      if (const Section* s = find_section(mode_, section)) {
        for (const Entry& e : s->entries) answer += e.key + '\0';
      }
      answer += '\0';
    } else {
      answer = get(mode_, section, key);
      if (answer.empty()) answer = default_value;
      answer += '\0';
    }
    if (key == nullptr && list_cuts_before_name && int(answer.size()) > out_size) {
      std::size_t fits = 0;  // the bytes of the whole names that fit with the ending
      for (;;) {
        const std::size_t end = answer.find('\0', fits);
        if (end == fits || end + 2 > std::size_t(out_size)) break;
        fits = end + 1;
      }
      answer.resize(fits);
      answer += '\0';
      std::memcpy(out, answer.data(), answer.size());
      return int(fits);
    }
    const int n = std::min<int>(int(answer.size()), out_size);
    std::memcpy(out, answer.data(), std::size_t(n));
    return n;
  }

  bool SQLWritePrivateProfileString(const char* section, const char* key, const char* value,
                                    const char* file_name) override {
    calls.push_back(std::string("SQLWritePrivateProfileString ") + section + " / " +
                    (key == nullptr ? "(section)" : key) + " = " +
                    (value == nullptr ? "(delete)" : value) + " in " + file_name);
    if (failing_now()) return false;
    error_queued_ = refuse_writes && queue_error_record;
    if (refuse_writes) return false;
    if (std::string_view(file_name) == "odbcinst.ini") {
      // The one key of the driver registry a stage writes.
      if (usage_count_key_counts && key != nullptr && strcasecmp(key, "UsageCount") == 0 &&
          value != nullptr && usage_counts.contains(section)) {
        usage_counts[section] = std::uint32_t(std::stoul(value));
      }
      return true;
    }
    if (key == nullptr) {
      erase_section(section);
    } else if (value == nullptr) {
      erase_key(section, key);
    } else {
      set(mode_, section, key, value);
    }
    return true;
  }

  bool SQLRemoveDriver(const char* driver, bool remove_data_sources,
                       std::uint32_t* usage_count) override {
    calls.push_back(std::string("SQLRemoveDriver ") + driver +
                    (remove_data_sources ? " with its data sources" : ""));
    if (failing_now()) return false;
    const bool refused = ++removals_ == refuse_remove_number;
    error_queued_ = refused && queue_error_record;
    if (refused) return false;
    std::uint32_t left = 0;
    if (const auto found = usage_counts.find(driver); found != usage_counts.end()) {
      left = keeps_usage_count ? found->second - 1 : 0;
      if (left == 0) {
        usage_counts.erase(found);
      } else {
        found->second = left;
      }
    }
    if (usage_count != nullptr) *usage_count = left;
    return true;
  }

  bool SQLRemoveDSNFromIni(const char* data_source) override {
    calls.push_back(std::string("SQLRemoveDSNFromIni ") + data_source);
    if (failing_now()) return false;
    error_queued_ = refuse_dsn_removal && queue_error_record;
    if (refuse_dsn_removal) return false;
    erase_section(data_source);
    if (!removal_keeps_listing) erase_key("ODBC Data Sources", data_source);
    return true;
  }

 private:
  // Whether the call just recorded is the one to fail; it then queues its
  // error record (when records are queued at all).
  bool failing_now() {
    failed_call_ = fail_call_number != 0 && calls.size() == fail_call_number;
    error_queued_ = failed_call_ && queue_error_record;
    return failed_call_;
  }
  static std::string raw_list(const char* list) {
    const char* end = list;
    while (end[0] != '\0' || end[1] != '\0') ++end;
    return std::string(list, std::size_t(end - list) + 2);
  }
  void erase_section(const char* name) {
    std::erase_if(odbc_ini[mode_],
                  [&](const Section& s) { return strcasecmp(s.name.c_str(), name) == 0; });
  }
  void erase_key(const char* section, const char* key) {
    for (Section& s : odbc_ini[mode_]) {
      if (strcasecmp(s.name.c_str(), section) != 0) continue;
      std::erase_if(s.entries, [&](const Entry& e) { return strcasecmp(e.key.c_str(), key) == 0; });
    }
  }
  Section& section_named(std::uint16_t mode, const std::string& name) {
    for (Section& s : odbc_ini[mode]) {
      if (strcasecmp(s.name.c_str(), name.c_str()) == 0) return s;
    }
    odbc_ini[mode].push_back({name, {}});
    return odbc_ini[mode].back();
  }

  std::uint16_t mode_ = platform::ODBC_BOTH_DSN;
  int installs_ = 0;
  int removals_ = 0;
  bool error_queued_ = false;
  bool failed_call_ = false;
};

}  // namespace fakes
