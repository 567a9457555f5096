// The two kinds of handle side by side: one of ini_open on a stream and one
// of ini_open_path that reads in place on its own descriptor must give the
// same entries, cut marks and lookups on any bytes, wherever the lines fall
// against the end of the read buffer. Also what ini_open_path refuses, and
// the cut mark that stays out of `state`.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "reader_support.h"

namespace inifile_test {
namespace {

constexpr unsigned kBitsAlwaysZero = 0x3FF0u;

// One entry with everything a caller can see of it, the cut mark included,
// and the bytes of key and value measured, so that a value holding less than
// the other kind's shows.
struct Seen {
  int result;
  unsigned state;
  Entry entry;
  int cut;
  bool operator==(const Seen&) const = default;
};

void PrintTo(const Seen& seen, std::ostream* out) {
  *out << "{result " << seen.result << ", state " << seen.state << ", cut " << seen.cut << ", ";
  PrintTo(seen.entry, out);
  *out << "}";
}

Seen seen_after(IniFile* handle, int result) {
  return {result, handle->state, current_entry(handle), ini_entry_cut(handle)};
}

// Holds both kinds of handle on one file.
struct HandlePair {
  explicit HandlePair(const std::string& path) {
    EXPECT_EQ(ini_open(&stream, path.c_str()), 0);
    EXPECT_EQ(ini_open_path(&in_place, path.c_str()), 0);
  }
  ~HandlePair() {
    ini_close(stream);
    ini_close(in_place);
  }
  HandlePair(const HandlePair&) = delete;
  HandlePair& operator=(const HandlePair&) = delete;
  IniFile* stream = nullptr;
  IniFile* in_place = nullptr;
};

// The key and value of a handle that reads in place lie in its current line.
void expect_views_in_line(const IniFile* handle) {
  for (const char* view : {handle->key, handle->value}) {
    if (view == nullptr) continue;
    EXPECT_GE(view, handle->line);
    EXPECT_LT(view, handle->line + INI_LINE_SIZE);
  }
}

// Reads both to the end entry by entry, then runs a lookup of every header
// met (and of its first key) on both; returns how many entries were read.
size_t expect_same_reading(const std::string& bytes, const std::string& label) {
  const std::string path = write_scratch_file(bytes);
  HandlePair pair(path);
  if (pair.stream == nullptr || pair.in_place == nullptr) return 0;
  EXPECT_EQ(pair.in_place->stream, nullptr);
  std::vector<std::pair<std::string, std::string>> lookups;
  size_t entries = 0;
  for (;;) {
    const Seen expected = seen_after(pair.stream, ini_next_entry(pair.stream));
    const Seen actual = seen_after(pair.in_place, ini_next_entry(pair.in_place));
    EXPECT_EQ(actual, expected) << label << ", entry " << entries;
    EXPECT_EQ(actual.state & kBitsAlwaysZero, 0u) << label;
    expect_views_in_line(pair.in_place);
    // A cut line's tail may still lie ahead of a handle that reads in place.
    if (actual.cut != 1) {
      EXPECT_EQ(ini_tell(pair.in_place), ini_tell(pair.stream)) << label << ", entry " << entries;
    }
    if (expected.result != 0 || actual != expected) break;
    ++entries;
    if (expected.entry.kind == INI_ENTRY_SECTION) lookups.push_back({expected.entry.section, ""});
    if (expected.entry.kind == INI_ENTRY_KEYVALUE && !lookups.empty() &&
        lookups.back().second.empty())
      lookups.back().second = expected.entry.key;
  }
  for (const auto& [section, key] : lookups) {
    const char* key_name = key.empty() ? nullptr : key.c_str();
    const Seen expected = seen_after(pair.stream, ini_find(pair.stream, section.c_str(), key_name));
    const Seen actual =
        seen_after(pair.in_place, ini_find(pair.in_place, section.c_str(), key_name));
    EXPECT_EQ(actual, expected) << label << ", lookup [" << section << "] " << key;
    if (actual.cut != 1) {
      EXPECT_EQ(ini_tell(pair.in_place), ini_tell(pair.stream)) << label;
    }
    const Seen expected_next = seen_after(pair.stream, ini_next_entry(pair.stream));
    const Seen actual_next = seen_after(pair.in_place, ini_next_entry(pair.in_place));
    EXPECT_EQ(actual_next, expected_next) << label << ", after lookup [" << section << "] " << key;
  }
  return entries;
}

// A small generator of its own, so that every run and every C library sees
// the same files.
class Bytes {
 public:
  explicit Bytes(uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t next(uint32_t bound) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return static_cast<uint32_t>(state_ % bound);
  }

 private:
  uint64_t state_;
};

// A line from pieces that matter to the parser, of any length up to past
// the read limit.
std::string adversarial_line(Bytes& random) {
  // The empty piece stands for a NUL byte.
  static const char* const kPieces[] = {"[",  "]",  "=",   ";",   "'",     "\"", " ",
                                        "\t", "\r", "key", "Sec", "value", ""};
  std::string line;
  switch (random.next(8)) {
    case 0: line = "[Sec" + std::to_string(random.next(6)) + "]"; break;
    case 1: line = "key" + std::to_string(random.next(4)) + " = v"; break;
    case 2: line = std::string(random.next(2600), 'x'); break;
    default: break;
  }
  const uint32_t pieces = random.next(40);
  for (uint32_t i = 0; i < pieces; ++i) {
    const uint32_t which = random.next(sizeof kPieces / sizeof *kPieces);
    if (kPieces[which][0] == '\0') {
      line.push_back('\0');
    } else {
      line += kPieces[which];
    }
  }
  if (random.next(5) == 0) line += std::string(random.next(60), ' ');
  return line;
}

TEST(BothHandles, GiveTheSameEntriesOnAdversarialFiles) {
  for (uint64_t seed = 1; seed <= 40; ++seed) {
    Bytes random(seed);
    std::string bytes;
    const uint32_t lines = 20 + random.next(400);
    for (uint32_t i = 0; i < lines; ++i) {
      bytes += adversarial_line(random);
      bytes += random.next(20) == 0 ? "\r\n" : "\n";
    }
    if (random.next(2) == 0) bytes.pop_back();  // a last line without its newline
    expect_same_reading(bytes, "seed " + std::to_string(seed));
  }
}

// Lines of every length from 0 to past the read limit, one after another, so
// that both the ends of lines and the read limit fall at every offset of a
// small read buffer, and cut lines cross its end.
TEST(BothHandles, GiveTheSameEntriesWhereverLinesMeetTheBufferEnd) {
  std::string bytes = "[Sec]\n";
  for (size_t length = 0; length < INI_LINE_SIZE + 40; length += 1) {
    const std::string key = "k" + std::to_string(length) + " = ";
    bytes += key + std::string(length > key.size() ? length - key.size() : 0, 'v') + "\n";
  }
  for (size_t length = INI_LINE_SIZE - 20; length < INI_LINE_SIZE + 20; ++length) {
    bytes += "[" + std::string(length, 'n') + "]\n";
  }
  EXPECT_GT(expect_same_reading(bytes, "every length"), INI_LINE_SIZE);
  for (const std::string& tail :
       std::vector<std::string>{"", "k = last", "[Last]", std::string(3000, 'z')}) {
    expect_same_reading(bytes + tail, std::string("every length, then \"") + tail + "\"");
  }
}

TEST(BothHandles, GiveTheSameEntriesOnEmptyAndTinyFiles) {
  for (const char* bytes : {"", "\n", "k", "k=", "[", "[]", ";", "\n\n\n", "a=1\nb=2"}) {
    expect_same_reading(bytes, std::string("file \"") + bytes + "\"");
  }
}

TEST(CutMark, StaysOutOfStateAndFollowsTheEntry) {
  const std::string path =
      write_scratch_file("[S]\nlong = " + std::string(3000, 'v') + "\nshort = 1\n");
  HandlePair pair(path);
  for (IniFile* handle : {pair.stream, pair.in_place}) {
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(ini_entry_cut(handle), 0) << "after open";
    ASSERT_EQ(ini_next_entry(handle), 0);
    EXPECT_EQ(ini_entry_cut(handle), 0);
    ASSERT_EQ(ini_next_entry(handle), 0);
    EXPECT_EQ(handle->state, INI_STATE_OPEN | INI_ENTRY_KEYVALUE);
    EXPECT_EQ(ini_entry_cut(handle), 1);
    ASSERT_EQ(ini_next_entry(handle), 0);
    EXPECT_STREQ(handle->key, "short");
    EXPECT_EQ(ini_entry_cut(handle), 0);
    ASSERT_EQ(ini_find(handle, "S", "long"), 0);
    EXPECT_EQ(ini_entry_cut(handle), 1);
    ASSERT_EQ(ini_rewind(handle), 0);
    EXPECT_EQ(ini_entry_cut(handle), 0);
  }
}

TEST(CutMarkAndTell, RefuseAHandleThatIsNotOpen) {
  char line[INI_LINE_SIZE] = "";
  const IniFile closed{nullptr, nullptr, line, nullptr, nullptr, nullptr, 0};
  for (const IniFile* handle : {static_cast<const IniFile*>(nullptr), &closed}) {
    errno = 0;
    EXPECT_EQ(ini_entry_cut(handle), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(ini_tell(handle), -1);
    EXPECT_EQ(errno, EINVAL);
  }
}

// The descriptor ini_open_path holds on `path`: the one entry of
// /proc/self/fd that names it.
int descriptor_on(const std::string& path) {
  int found = -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (std::filesystem::read_symlink(entry.path(), error) == path) {
      found = std::stoi(entry.path().filename().string());
    }
  }
  return found;
}

TEST(OpenPath, HoldsItsOwnDescriptorAndLine) {
  const std::string path = write_scratch_file("[S]\nk = v\n");
  IniFile* handle = nullptr;
  ASSERT_EQ(ini_open_path(&handle, path.c_str()), 0);
  EXPECT_EQ(handle->stream, nullptr);
  EXPECT_EQ(handle->state, INI_STATE_OPEN);
  EXPECT_STREQ(handle->path, path.c_str());
  const std::string zeros(INI_LINE_SIZE, '\0');
  EXPECT_EQ(std::memcmp(handle->line, zeros.data(), INI_LINE_SIZE), 0);
  const int descriptor = descriptor_on(path);
  ASSERT_GE(descriptor, 0);
  EXPECT_TRUE(fcntl(descriptor, F_GETFD) & FD_CLOEXEC);
  ASSERT_EQ(ini_get_string(handle, "S", "k", nullptr), -1);
  const char* value = nullptr;
  ASSERT_EQ(ini_get_string(handle, "S", "k", &value), 0);
  EXPECT_STREQ(value, "v");
  expect_views_in_line(handle);
  ini_close(handle);
  EXPECT_EQ(descriptor_on(path), -1) << "closed with the handle";
}

struct OpenRefusal {
  const char* name;
  std::string path;
  int expected_errno;
};

TEST(OpenPath, RefusesWhatIsNoRegularFileWithoutWaiting) {
  const std::filesystem::path dir = scratch_dir();
  const std::string fifo = (dir / "fifo").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string file = write_scratch_file("[S]\n");
  const OpenRefusal refusals[] = {
      {"missing file", (dir / "missing.ini").string(), ENOENT},
      {"below a file", file + "/below.ini", ENOTDIR},
      {"directory", dir.string(), EISDIR},
      // No writer ever opens it: an open that waited for one would hang here.
      {"FIFO", fifo, EINVAL},
      {"character device", "/dev/null", EINVAL},
  };
  for (const OpenRefusal& refusal : refusals) {
    IniFile dummy{};
    IniFile* handle = &dummy;
    errno = EBADF;
    EXPECT_EQ(ini_open_path(&handle, refusal.path.c_str()), -1) << refusal.name;
    EXPECT_EQ(errno, refusal.expected_errno) << refusal.name;
    EXPECT_EQ(handle, nullptr) << refusal.name;
  }
}

TEST(OpenPath, RefusesNullArguments) {
  errno = 0;
  EXPECT_EQ(ini_open_path(nullptr, "x.ini"), -1);
  EXPECT_EQ(errno, EINVAL);
  IniFile dummy{};
  IniFile* handle = &dummy;
  errno = 0;
  EXPECT_EQ(ini_open_path(&handle, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(handle, nullptr);
}

// A file that grows after its end was met is read again from the start by a
// rewind, its new lines included: the end is not remembered past a rewind.
TEST(OpenPath, RewindReadsTheFileAsItNowStands) {
  const std::string path = write_scratch_file("a = 1\n");
  IniFile* handle = nullptr;
  ASSERT_EQ(ini_open_path(&handle, path.c_str()), 0);
  ASSERT_EQ(ini_next_entry(handle), 0);
  EXPECT_EQ(ini_next_entry(handle), -1);
  EXPECT_EQ(handle->state, INI_STATE_OPEN | INI_STATE_EOF);
  FILE* more = std::fopen(path.c_str(), "ae");
  ASSERT_NE(more, nullptr);
  std::fputs("b = 2\n", more);
  std::fclose(more);
  ASSERT_EQ(ini_rewind(handle), 0);
  std::vector<std::string> keys;
  while (ini_next_entry(handle) == 0) keys.push_back(handle->key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b"}));
  ini_close(handle);
}

}  // namespace
}  // namespace inifile_test
