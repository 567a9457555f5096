/*
 * Passes each changing call to the wrapped driver manager first, then appends a record of its
 * arguments and the answer, so the list keeps the order of the calls and holds refused ones too.
 * The answer goes back to the caller unchanged. Setting the mode adds no record of its own; it
 * decides the mode that later records carry.
 */
#include "registration/recording_installer.h"

#include <cstring>
#include <string_view>

namespace registration {

namespace {

// Building a std::string from a null pointer is undefined, so null becomes empty text; where the
// difference counts, has_key and has_value keep it.
std::string text_or_empty(const char* text) { return text != nullptr ? text : ""; }

// The section is copied, as a caller may reuse its buffer once the call returns. Fields not set
// here keep their defaults until the calling method fills them.
AskedChange asked_of(AskedChange::Call call, std::uint16_t mode, bool drivers_file,
                     const char* section) {
  AskedChange asked;
  asked.call = call;
  asked.mode = mode;
  asked.drivers_file = drivers_file;
  asked.section = text_or_empty(section);
  return asked;
}

}  // namespace

bool RecordingInstaller::SQLSetConfigMode(std::uint16_t mode) {
  // The changing calls take no mode argument, so each record gets the last one set here, or
  // ODBC_BOTH_DSN before the first.
  mode_ = mode;
  return odbc_.SQLSetConfigMode(mode);
}

bool RecordingInstaller::SQLInstallDriverEx(const char* driver_attributes, const char* path_in,
                                            char* path_out, std::uint16_t path_out_max,
                                            std::uint16_t* path_out_length, std::uint16_t request,
                                            std::uint32_t* usage_count) {
  const bool installed = odbc_.SQLInstallDriverEx(
      driver_attributes, path_in, path_out, path_out_max, path_out_length, request, usage_count);
  AskedChange asked = asked_of(AskedChange::Call::install_driver, mode_, true, nullptr);
  // The list: the driver's name, then keyword=value entries, each ended by a
  // NUL, the list by an empty entry.
  for (const char* entry = driver_attributes; entry != nullptr && *entry != '\0';
       entry += std::strlen(entry) + 1) {
    const std::string_view text(entry);
    // Only the first entry starts at the list's own address; it is the driver's name and becomes
    // the section.
    if (entry == driver_attributes) {
      asked.section = text;
      continue;
    }
    // Split at the first equals sign, so "Driver=/a=b" gives the key Driver and the value "/a=b".
    // An entry without one is left out of the pairs.
    const std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) continue;
    asked.pairs.emplace_back(text.substr(0, equals), text.substr(equals + 1));
  }
  asked.answered_true = installed;
  asked_.push_back(std::move(asked));
  return installed;
}

bool RecordingInstaller::SQLWriteDSNToIni(const char* data_source, const char* driver) {
  const bool written = odbc_.SQLWriteDSNToIni(data_source, driver);
  AskedChange asked = asked_of(AskedChange::Call::write_data_source, mode_, false, data_source);
  asked.has_value = driver != nullptr;
  asked.value = text_or_empty(driver);
  asked.answered_true = written;
  asked_.push_back(std::move(asked));
  return written;
}

bool RecordingInstaller::SQLWritePrivateProfileString(const char* section, const char* key,
                                                      const char* value, const char* file_name) {
  const bool written = odbc_.SQLWritePrivateProfileString(section, key, value, file_name);
  // An exact match, letter case included; a null or different file name is recorded as odbc.ini.
  const bool drivers_file = file_name != nullptr && std::strcmp(file_name, "odbcinst.ini") == 0;
  AskedChange asked = asked_of(AskedChange::Call::write_value, mode_, drivers_file, section);
  // A null key or value means delete, which an empty string does not, so the flags are kept beside
  // the text.
  asked.has_key = key != nullptr;
  asked.key = text_or_empty(key);
  asked.has_value = value != nullptr;
  asked.value = text_or_empty(value);
  asked.answered_true = written;
  asked_.push_back(std::move(asked));
  return written;
}

bool RecordingInstaller::SQLRemoveDriver(const char* driver, bool remove_data_sources,
                                         std::uint32_t* usage_count) {
  // The driver manager is given this local count, so the record has one even when the caller
  // passes null. It stays 0 if the driver manager writes nothing.
  std::uint32_t left = 0;
  const bool removed = odbc_.SQLRemoveDriver(driver, remove_data_sources, &left);
  if (usage_count != nullptr) *usage_count = left;
  AskedChange asked = asked_of(AskedChange::Call::remove_driver, mode_, true, driver);
  asked.count = left;
  asked.answered_true = removed;
  asked_.push_back(std::move(asked));
  return removed;
}

bool RecordingInstaller::SQLRemoveDSNFromIni(const char* data_source) {
  const bool removed = odbc_.SQLRemoveDSNFromIni(data_source);
  AskedChange asked = asked_of(AskedChange::Call::remove_data_source, mode_, false, data_source);
  asked.answered_true = removed;
  asked_.push_back(std::move(asked));
  return removed;
}

}  // namespace registration
