// odbcimport: carries the configuration of a legacy ODBC preference file into
// a current odbc.ini or odbcinst.ini.
//
//   odbcimport -input LEGACY -output CURRENT [-system]
//
// The driver manager's package provides this tool on the platform the
// installer targets; this is the same tool for systems whose driver manager
// has none. Legacy files are read as INI text. Every key of every section is
// set in the current file, as one ini_write_key call per key would set it,
// so keys already there and not in the legacy file are kept, and keys in
// both take the legacy value. The keys are gathered and handed to
// ini_write_keys together, which rewrites the file once for all of them
// instead of once per key; a very large legacy file goes in a few batches.
// "-system" names a system-wide pair; the files are given in full either way,
// so it changes nothing here.
//
// Exit status: 0 when every key was carried over, 1 when the legacy file
// could not be read or a key could not be written, 2 on a usage error, which
// prints the usage on standard error; "--help" alone prints it on standard
// output and ends with 0. A key
// that cannot be written does not stop the import, except when the current
// file's lock could not be had (EWOULDBLOCK), or when others kept changing the
// file at every pass the writer made (EBUSY): then the tool ends at once with
// 1 and leaves the remaining keys unwritten, since each would wait out the
// writer's whole bound again, and a held lock would cost keys times
// INI_LOCK_WAIT_SECONDS instead of one bound.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "inifile/inifile.h"

namespace {

constexpr const char kUsage[] =
    "Usage: odbcimport -input LEGACY -output CURRENT [-system]\n"
    "Carry every key of the legacy ODBC preference file LEGACY into the odbc.ini or\n"
    "odbcinst.ini CURRENT: keys already there and not in LEGACY stay, keys in both take\n"
    "LEGACY's value. -system names a system-wide pair and changes nothing else.\n"
    "Exit status: 0 when every key was carried over, 1 when LEGACY could not be read or\n"
    "a key could not be written, 2 for a usage error.\n";

// One batch: this many keys, or this many bytes of their names and values,
// whichever fills first. A legacy file of a few thousand keys goes in one.
constexpr size_t kBatchKeys = 4096;
constexpr size_t kBatchBytes = 512 * 1024;

// The keys read so far, with copies of their names and values: the reader
// reuses its own buffer at every entry.
class Gathered {
 public:
  // False when the batch is full; it then takes nothing.
  [[nodiscard]] bool add(const char* section, const char* key, const char* value) {
    if (count_ == kBatchKeys) return false;
    const size_t used = used_;
    // Consecutive keys of one section share one copy of its name.
    const bool same_section = last_section_ != nullptr && std::strcmp(last_section_, section) == 0;
    const char* section_copy = same_section ? last_section_ : copy(section);
    const char* key_copy = copy(key);
    const char* value_copy = copy(value);
    if (section_copy == nullptr || key_copy == nullptr || value_copy == nullptr) {
      used_ = used;
      return false;
    }
    last_section_ = section_copy;
    changes_[count_++] = {section_copy, key_copy, value_copy, 0, 0};
    return true;
  }

  IniKeyChange* changes() { return changes_; }
  size_t count() const { return count_; }
  void clear() {
    count_ = 0;
    used_ = 0;
    last_section_ = nullptr;
  }

 private:
  const char* copy(const char* text) {
    const size_t size = std::strlen(text) + 1;
    if (size > kBatchBytes - used_) return nullptr;
    char* into = bytes_ + used_;
    std::memcpy(into, text, size);
    used_ += size;
    return into;
  }

  IniKeyChange changes_[kBatchKeys];
  char bytes_[kBatchBytes];
  size_t count_ = 0;
  size_t used_ = 0;
  const char* last_section_ = nullptr;
};

Gathered g_gathered;  // static storage: no heap, and no stack of this size

struct Request {
  const char* input = nullptr;
  const char* output = nullptr;
};

bool parse(int argc, char** argv, Request& request) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-input") == 0 && i + 1 < argc) {
      request.input = argv[++i];
    } else if (std::strcmp(argv[i], "-output") == 0 && i + 1 < argc) {
      request.output = argv[++i];
    } else if (std::strcmp(argv[i], "-system") != 0) {
      return false;
    }
  }
  return request.input != nullptr && request.output != nullptr;
}

// Writes the gathered keys; false when the lock was not had or the file kept
// changing, which ends the import.
bool write_gathered(const char* output, int& status) {
  if (g_gathered.count() == 0) return true;
  const bool all_written = ini_write_keys(g_gathered.changes(), g_gathered.count(), output) == 0;
  bool went_on = true;
  if (!all_written) {
    status = 1;
    for (size_t i = 0; i < g_gathered.count(); ++i) {
      const int error = g_gathered.changes()[i].error;
      if (error == EWOULDBLOCK || error == EBUSY) went_on = false;
    }
  }
  g_gathered.clear();
  return went_on;
}

int import(const Request& request) {
  IniFile* legacy = nullptr;
  if (ini_open_path(&legacy, request.input) != 0) return 1;
  int status = 0;
  bool went_on = true;
  while (went_on && ini_next_entry(legacy) == 0) {
    const unsigned kind = legacy->state & INI_KIND_MASK;
    // Lines before the first header belong to no section and cannot be placed.
    if (kind != INI_ENTRY_KEYVALUE || legacy->section == nullptr) continue;
    if (g_gathered.add(legacy->section, legacy->key, legacy->value)) continue;
    went_on = write_gathered(request.output, status);
    // An empty batch holds any one entry: the reader's lines are far shorter.
    if (went_on && !g_gathered.add(legacy->section, legacy->key, legacy->value)) status = 1;
  }
  if (went_on) write_gathered(request.output, status);
  ini_close(legacy);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    (void)std::fputs(kUsage, stdout);
    return 0;
  }
  Request request;
  if (!parse(argc, argv, request)) {
    (void)std::fputs(kUsage, stderr);
    return 2;
  }
  return import(request);
}
