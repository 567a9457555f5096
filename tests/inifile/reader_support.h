// Helpers for the reader tests: scratch files under the build tree, a handle
// owner, and entries copied out of the handle for comparison.
//
// Every file is named after the running test, so test cases that CTest runs
// in parallel never share one.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "inifile/inifile.h"

namespace inifile_test {

// The same program runs once on each kind of handle, maybe at the same
// time: each run has scratch files of its own.
inline std::filesystem::path scratch_dir_of(const ::testing::TestInfo& test) {
  const char* handle = std::getenv("INIFILE_TEST_HANDLE");
  std::string name = std::string(test.test_suite_name()) + "." + test.name() +
                     (handle != nullptr ? std::string(".") + handle : std::string());
  for (char& c : name)
    if (c == '/') c = '_';
  return std::filesystem::path(INIFILE_TEST_SCRATCH) / name;
}

inline std::filesystem::path scratch_dir() {
  std::filesystem::path dir =
      scratch_dir_of(*::testing::UnitTest::GetInstance()->current_test_info());
  std::filesystem::create_directories(dir);
  return dir;
}

// A test that passed takes its scratch files with it; a failed one leaves
// them for a look.
class ScratchRemover : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo& test) override {
    if (test.result()->Failed()) return;
    std::error_code ignored;
    std::filesystem::remove_all(scratch_dir_of(test), ignored);
  }
};
inline const bool scratch_remover_installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ScratchRemover);
  return true;
}();

// Writes `bytes` exactly, NUL bytes included, and returns the file's path.
inline std::string write_scratch_file(std::string_view bytes, std::string_view name = "file.ini") {
  const std::string path = (scratch_dir() / name).string();
  FILE* file = std::fopen(path.c_str(), "wbe");
  EXPECT_NE(file, nullptr) << path;
  if (file == nullptr) return path;
  EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
  EXPECT_EQ(std::fclose(file), 0);
  return path;
}

// Which kind of handle the tests open: one of ini_open on a stream, or, when
// CTest runs the program with INIFILE_TEST_HANDLE=path, one of ini_open_path
// that reads on its own descriptor. Every table runs against both.
inline bool reads_in_place() {
  const char* kind = std::getenv("INIFILE_TEST_HANDLE");
  return kind != nullptr && std::string_view(kind) == "path";
}

inline int open_handle(IniFile** out_handle, const char* path) {
  return reads_in_place() ? ini_open_path(out_handle, path) : ini_open(out_handle, path);
}

// Where the stream stands, for a handle that has one; -2 for one that reads
// in place, which keeps no position a caller can see.
inline long position_of(const IniFile* handle) {
  return handle->stream != nullptr ? std::ftell(handle->stream) : -2;
}

// Owns an open reader handle for the length of a test.
class OpenFile {
 public:
  explicit OpenFile(const std::string& path) {
    EXPECT_EQ(open_handle(&handle_, path.c_str()), 0) << path;
  }
  ~OpenFile() { ini_close(handle_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  IniFile* get() const { return handle_; }
  IniFile* operator->() const { return handle_; }

 private:
  IniFile* handle_ = nullptr;
};

inline int kind_of(const IniFile* handle) { return handle->state & INI_KIND_MASK; }

// One entry as the handle reports it, copied out of the line buffer.
struct Entry {
  int kind;
  std::string section;
  std::string key;
  std::string value;
  bool operator==(const Entry&) const = default;
};

inline std::string text_or_null(const char* text) { return text ? text : "(null)"; }

inline Entry current_entry(const IniFile* handle) {
  return {kind_of(handle), text_or_null(handle->section), text_or_null(handle->key),
          text_or_null(handle->value)};
}

inline void PrintTo(const Entry& entry, std::ostream* out) {
  *out << "{kind " << entry.kind << ", section \"" << entry.section << "\", key \"" << entry.key
       << "\", value \"" << entry.value << "\" (" << entry.value.size() << " bytes)}";
}

// How a test sets up the stream's buffer before the first read. The sizes
// put refills in the middle of short lines, of lines at the read limit, and
// of NULs; 0 leaves the buffer as the library chooses it.
struct Buffering {
  const char* name;
  int mode;
  size_t size;
};

inline const Buffering kBufferings[] = {
    {"Default", _IOFBF, 0},   {"Unbuffered", _IONBF, 0}, {"Tiny", _IOFBF, 7},
    {"OneBlock", _IOFBF, 16}, {"Odd", _IOFBF, 61},       {"UnderALine", _IOFBF, 1000},
    {"Page", _IOFBF, 4096},
};

inline void PrintTo(const Buffering& buffering, std::ostream* out) { *out << buffering.name; }

}  // namespace inifile_test
