// What errno says after each -1 of the reader: a refusal, the end of the
// file, a lookup that found nothing, and a failed open or read.
#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "reader_support.h"

namespace inifile_test {
namespace {

// errno holds this before every call, so that a call which left errno alone
// cannot pass for one that set it.
constexpr int kStale = EBADF;

struct ErrorCase {
  const char* name;
  const char* contents;
  // Gets an open handle on `contents` and must return -1; it may first move the handle, provided
  // it sets errno back to kStale before the call under test.
  std::function<int(IniFile*)> call;
  int expected_errno;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const ErrorCase& c, std::ostream* out) { *out << c.name; }

// Holds four entries, two headers and two pairs, and each key exists in one section only. The
// cases below rely on both facts.
const char* const kFile = "[S]\nk = 5\n[T]\nt = 6\n";

// Reads every entry first, so that the call meets a handle at the end.
int after_the_last_entry(IniFile* h, int (*call)(IniFile*)) {
  while (ini_next_entry(h) == 0) {
  }
  // Meeting the end has itself set errno, so the stale value is put back for the call under test.
  errno = kStale;
  return call(h);
}

const ErrorCase kErrorCases[] = {
    {"rewind null handle", kFile, [](IniFile*) { return ini_rewind(nullptr); }, EINVAL},
    {"next_entry null handle", kFile, [](IniFile*) { return ini_next_entry(nullptr); }, EINVAL},
    {"next_entry at the end already", kFile,
     [](IniFile* h) { return after_the_last_entry(h, ini_next_entry); }, EINVAL},
    {"next_entry meets the end", kFile,
     [](IniFile* h) {
       // Four reads use up the entries without meeting the end; the fifth meets it and gives errno
       // 0. One more call would be refused with EINVAL, as in the case above.
       for (int i = 0; i < 4; ++i) EXPECT_EQ(ini_next_entry(h), 0);
       errno = kStale;
       return ini_next_entry(h);
     },
     0},
    {"next_entry on an empty file", "", [](IniFile* h) { return ini_next_entry(h); }, 0},
    {"find null section", kFile, [](IniFile* h) { return ini_find(h, nullptr, "k"); }, EINVAL},
    {"find missing section", kFile, [](IniFile* h) { return ini_find(h, "U", nullptr); }, ENOENT},
    {"find key missing before the next header", kFile,
     [](IniFile* h) { return ini_find(h, "S", "t"); }, ENOENT},
    {"find key missing at the end of the file", kFile,
     [](IniFile* h) { return ini_find(h, "T", "k"); }, ENOENT},
    {"find after the end of the file", kFile,
     [](IniFile* h) {
       // Unlike ini_next_entry, a lookup is not refused at the end: it reports ENOENT for the
       // missing key.
       return after_the_last_entry(h, [](IniFile* g) { return ini_find(g, "S", "missing"); });
     },
     ENOENT},
    {"get_string without output", kFile,
     [](IniFile* h) { return ini_get_string(h, "S", "k", nullptr); }, EINVAL},
    {"get_string not found", kFile,
     [](IniFile* h) {
       const char* value = nullptr;
       return ini_get_string(h, "S", "missing", &value);
     },
     ENOENT},
    {"get_int without key", kFile,
     [](IniFile* h) {
       int32_t value = 0;
       // The output is valid here, so the null key alone must cause the refusal.
       return ini_get_int(h, "S", nullptr, &value);
     },
     EINVAL},
    {"get_int not found", kFile,
     [](IniFile* h) {
       int32_t value = 0;
       return ini_get_int(h, "U", "k", &value);
     },
     ENOENT},
    {"get_short without output", kFile,
     [](IniFile* h) { return ini_get_short(h, "S", "k", nullptr); }, EINVAL},
    {"get_short not found", kFile,
     [](IniFile* h) {
       int16_t value = 0;
       // "k" exists, but under [S]; a lookup in [T] must not find it.
       return ini_get_short(h, "T", "k", &value);
     },
     ENOENT},
};

class ReaderErrno : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ReaderErrno, MinusOneSaysWhy) {
  const ErrorCase& c = GetParam();
  OpenFile file(write_scratch_file(c.contents));
  // Set only after the file is written and opened, since those steps may change errno too.
  errno = kStale;
  EXPECT_EQ(c.call(file.get()), -1);
  EXPECT_EQ(errno, c.expected_errno) << std::strerror(errno);
}

INSTANTIATE_TEST_SUITE_P(Calls, ReaderErrno, ::testing::ValuesIn(kErrorCases),
                         [](const auto& info) {
                           // GoogleTest does not accept blanks in parameter names, so "find null
                           // section" becomes "find_null_section".
                           std::string name = info.param.name;
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(ReaderErrno, OpenRefusalsAndFailures) {
  IniFile* handle = nullptr;
  errno = kStale;
  EXPECT_EQ(open_handle(nullptr, "x.ini"), -1);
  EXPECT_EQ(errno, EINVAL);

  errno = kStale;
  EXPECT_EQ(open_handle(&handle, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(handle, nullptr);

  const std::string dir = scratch_dir().string();
  errno = kStale;
  EXPECT_EQ(open_handle(&handle, (dir + "/missing.ini").c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(handle, nullptr);

  const std::string file = write_scratch_file("[S]\n");
  errno = kStale;
  // Here a regular file stands where a folder is needed, so the errno differs from that of a name
  // that is merely missing.
  EXPECT_EQ(open_handle(&handle, (file + "/below.ini").c_str()), -1);
  EXPECT_EQ(errno, ENOTDIR);
  EXPECT_EQ(handle, nullptr);
}

// A directory opens for reading on Linux and fails at the first read, which
// must not pass for the end of an empty file.
TEST(ReaderErrno, ReadErrorIsToldFromTheEnd) {
  IniFile* handle = nullptr;
  if (ini_open(&handle, scratch_dir().c_str()) != 0) GTEST_SKIP() << "directories do not open here";
  errno = kStale;
  EXPECT_EQ(ini_next_entry(handle), -1);
  EXPECT_EQ(errno, EISDIR);
  // The state is the same as after a real end of file, so only errno tells the two apart.
  EXPECT_EQ(handle->state, INI_STATE_OPEN | INI_STATE_EOF);

  errno = kStale;
  // A lookup that could not read must pass on the read error; ENOENT would claim that the file was
  // searched and lacks the key.
  EXPECT_EQ(ini_find(handle, "S", "k"), -1);
  EXPECT_EQ(errno, EISDIR);
  ini_close(handle);
}

}  // namespace
}  // namespace inifile_test
