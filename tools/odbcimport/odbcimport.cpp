// odbcimport: carries the configuration of a legacy ODBC preference file into
// a current odbc.ini or odbcinst.ini.
//
//   odbcimport -input LEGACY -output CURRENT [-system]
//
// The driver manager's package provides this tool on the platform the
// installer targets; this is the same tool for systems whose driver manager
// has none. Legacy files are read as INI text. Every key of every section is
// set in the current file, one key at a time, so keys already there and not
// in the legacy file are kept, and keys in both take the legacy value.
// "-system" names a system-wide pair; the files are given in full either way,
// so it changes nothing here.
//
// Exit status: 0 when every key was carried over, 1 when the legacy file
// could not be read or a key could not be written, 2 on a usage error. A key
// that cannot be written does not stop the import, except when the current
// file's lock could not be had (EWOULDBLOCK): then the tool ends at once with
// 1 and leaves the remaining keys unwritten, since each would wait out the
// writer's whole bound again, and a held lock would cost keys times
// INI_LOCK_WAIT_SECONDS instead of one bound.
#include <cerrno>
#include <cstring>

#include "inifile/inifile.h"

namespace {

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

int import(const Request& request) {
  IniFile* legacy = nullptr;
  if (ini_open(&legacy, request.input) != 0) return 1;
  int status = 0;
  while (ini_next_entry(legacy) == 0) {
    const unsigned kind = legacy->state & INI_KIND_MASK;
    // Lines before the first header belong to no section and cannot be placed.
    if (kind != INI_ENTRY_KEYVALUE || legacy->section == nullptr) continue;
    if (ini_write_key(legacy->section, legacy->key, legacy->value, request.output) != 0) {
      status = 1;
      if (errno == EWOULDBLOCK) break;
    }
  }
  ini_close(legacy);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  Request request;
  if (!parse(argc, argv, request)) return 2;
  return import(request);
}
