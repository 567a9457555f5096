// The handle's stream as its caller sees it: after each entry it stands just
// after the entry's physical line, whatever the stdio buffer holds, so ftell,
// fread, fseek and ungetc by the caller mix with ini_next_entry. The files
// are built from lines whose entries are known by construction, and read
// through buffers of several sizes so that lines of every kind straddle
// refills, long lines and NULs included.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "reader_support.h"

namespace inifile_test {
namespace {

using namespace std::string_literals;

constexpr size_t kRead = INI_LINE_SIZE - 1;
const std::string null = "(null)";

// One physical line and the entry it must yield, if any.
struct Line {
  std::string text;
  std::optional<Entry> entry;
};

// A key = value line whose value is `length` bytes of 'v', with `tail`
// after it; a line longer than a read keeps only what fits.
Line pair_line(size_t number, size_t length, const std::string& tail = "\n",
               const std::string& section = null) {
  const std::string key = std::string("k").append(std::to_string(number));
  const std::string prefix = key + " = ";
  const size_t kept = std::min(length, kRead - std::min(kRead, prefix.size()));
  return {prefix + std::string(length, 'v') + tail,
          Entry{INI_ENTRY_KEYVALUE, section, key, std::string(kept, 'v')}};
}

// A mix of every kind of line, with lengths drawn so that their ends fall
// at every offset of a buffer; `long_every` puts a line near or past the
// read limit among them.
std::vector<Line> mixed_lines(size_t count, size_t long_every) {
  static const size_t kLongLengths[] = {kRead - 9, kRead - 8, kRead - 7, kRead, 3000, 5000};
  uint64_t random = 0x9E3779B97F4A7C15ull;
  auto next = [&random](uint64_t bound) {
    random = random * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<size_t>((random >> 33) % bound);
  };
  std::vector<Line> lines;
  std::string section = null;
  for (size_t i = 0; i < count; ++i) {
    if (long_every != 0 && i % long_every == long_every - 1) {
      lines.push_back(pair_line(i, kLongLengths[next(6)], "\n", section));
      continue;
    }
    switch (next(8)) {
      case 0:
        section = "s" + std::to_string(i);
        lines.push_back({"[" + section + "]\n", Entry{INI_ENTRY_SECTION, section, null, null}});
        break;
      case 1:
        lines.push_back({"; note " + std::string(next(60), 'c') + " = x\n", std::nullopt});
        break;
      case 2: lines.push_back({std::string(next(40), ' ') + "\n", std::nullopt}); break;
      case 3: lines.push_back(pair_line(i, next(50), "\0 = tail after a NUL\n"s, section)); break;
      case 4: lines.push_back(pair_line(i, next(50), "  \r\n", section)); break;
      default: lines.push_back(pair_line(i, next(100), "\n", section)); break;
    }
  }
  return lines;
}

std::string last_section(const std::vector<Line>& lines) {
  std::string section = null;
  for (const Line& line : lines)
    if (line.entry && line.entry->kind == INI_ENTRY_SECTION) section = line.entry->section;
  return section;
}

std::string joined(const std::vector<Line>& lines) {
  std::string bytes;
  for (const Line& line : lines) bytes += line.text;
  return bytes;
}

// Bare-value lines of `bytes` bytes in all; none is near the read limit.
std::vector<Line> padding(size_t bytes) {
  std::vector<Line> lines;
  while (bytes >= 2) {
    const size_t length = std::min<size_t>(bytes == 1001 ? 999 : bytes, 1000);
    const std::string text(length - 1, 'p');
    lines.push_back({text + "\n", Entry{INI_ENTRY_BAREVALUE, null, null, text}});
    bytes -= length;
  }
  if (bytes == 1) lines.push_back({"\n", std::nullopt});
  return lines;
}

// Each entry with the stream position it must leave, in file order.
struct Stop {
  Entry entry;
  long position;
};

std::vector<Stop> expected_stops(const std::vector<Line>& lines) {
  std::vector<Stop> stops;
  long position = 0;
  for (const Line& line : lines) {
    position += static_cast<long>(line.text.size());
    if (line.entry) stops.push_back({*line.entry, position});
  }
  return stops;
}

// A handle whose stream reads through the chosen buffer, which outlives it.
class BufferedFile {
 public:
  BufferedFile(const std::string& path, const Buffering& buffering)
      : buffer_(buffering.size), file_(path) {
    if (buffering.mode == _IONBF) {
      EXPECT_EQ(std::setvbuf(file_->stream, nullptr, _IONBF, 0), 0);
    } else if (buffering.size != 0) {
      EXPECT_EQ(std::setvbuf(file_->stream, buffer_.data(), _IOFBF, buffer_.size()), 0);
    }
  }
  IniFile* get() const { return file_.get(); }
  IniFile* operator->() const { return file_.get(); }

 private:
  std::vector<char> buffer_;  // declared first, so it goes after the handle
  OpenFile file_;
};

// Reads every entry and compares each, and the position after it, with
// what the lines give.
void expect_stops(IniFile* handle, const std::vector<Stop>& stops) {
  size_t seen = 0;
  while (ini_next_entry(handle) == 0) {
    ASSERT_LT(seen, stops.size()) << "more entries than lines that yield one";
    EXPECT_EQ(current_entry(handle), stops[seen].entry) << "entry " << seen;
    EXPECT_EQ(std::ftell(handle->stream), stops[seen].position) << "entry " << seen;
    ++seen;
  }
  EXPECT_EQ(seen, stops.size());
  EXPECT_EQ(handle->state, INI_STATE_OPEN | INI_STATE_EOF);
}

class StreamTest : public ::testing::TestWithParam<Buffering> {};

TEST_P(StreamTest, EachEntryLeavesTheStreamJustAfterItsLine) {
  const std::vector<Line> lines = mixed_lines(3000, 97);
  BufferedFile file(write_scratch_file(joined(lines)), GetParam());
  expect_stops(file.get(), expected_stops(lines));
}

TEST_P(StreamTest, FileEndingWithoutANewline) {
  for (const size_t length : {size_t{0}, size_t{5}, kRead - 4, kRead - 3, kRead, size_t{3000}}) {
    std::vector<Line> lines = mixed_lines(300, 0);
    lines.push_back(pair_line(9999, length, "", last_section(lines)));
    BufferedFile file(write_scratch_file(joined(lines)), GetParam());
    expect_stops(file.get(), expected_stops(lines));
  }
}

// Where the first refill falls: stdio's buffer is the file system's block
// size unless set otherwise.
size_t buffer_edge(const Buffering& buffering) {
  if (buffering.mode == _IONBF) return 1;
  if (buffering.size != 0) return buffering.size;
  const std::string probe = write_scratch_file("", "probe.ini");
  struct stat status {};
  EXPECT_EQ(stat(probe.c_str(), &status), 0);
  return status.st_blksize > 0 ? static_cast<size_t>(status.st_blksize) : BUFSIZ;
}

// Lines at the read limit, and NULs, placed at the start of the buffer and
// so that the refill falls at each offset around their start, their NUL and
// their end.
TEST_P(StreamTest, LinesPlacedAcrossTheBufferEdge) {
  const size_t edge = buffer_edge(GetParam());
  const std::vector<Line> specials = {
      pair_line(1, kRead - 6),  // kRead bytes with its newline
      pair_line(2, kRead - 5),  // kRead bytes before its newline
      pair_line(3, kRead - 4),  // one byte too long
      pair_line(4, 20, "\0\0 = x\n"s), pair_line(5, 3, "\r\n"),
  };
  for (const Line& special : specials) {
    for (const size_t before : {edge, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{40}}) {
      // The special line starts `before` bytes ahead of the first refill,
      // or at the start when the buffer is smaller than that.
      std::vector<Line> lines = padding(edge > before ? edge - before : 0);
      lines.push_back(special);
      lines.push_back(pair_line(6, 2));
      BufferedFile file(write_scratch_file(joined(lines)), GetParam());
      expect_stops(file.get(), expected_stops(lines));
    }
  }
}

// The last fill of a file is short; the bytes past it are left from the fill
// before, here a newline, and must never be taken for part of the line.
TEST_P(StreamTest, BytesPastTheLastFillAreNotTaken) {
  const size_t edge = buffer_edge(GetParam());
  std::vector<Line> lines = padding(edge);
  lines.push_back(pair_line(1, edge > 6 ? edge - 6 : 0, ""));
  BufferedFile file(write_scratch_file(joined(lines)), GetParam());
  expect_stops(file.get(), expected_stops(lines));
}

INSTANTIATE_TEST_SUITE_P(Buffers, StreamTest, ::testing::ValuesIn(kBufferings),
                         [](const auto& info) { return std::string(info.param.name); });

// The caller's own reads and seeks on the stream, between entries. They can
// pass over headers, so only what the entry's own line gives is compared.
Entry line_part(Entry entry) {
  if (entry.kind != INI_ENTRY_SECTION) entry.section = "(not compared)";
  return entry;
}

class CallerIoTest : public ::testing::TestWithParam<Buffering> {};

TEST_P(CallerIoTest, FreadAfterAnEntryGetsTheNextLine) {
  const std::vector<Line> lines = mixed_lines(400, 37);
  BufferedFile file(write_scratch_file(joined(lines)), GetParam());
  // After every third entry the caller takes the next line itself, so the
  // reader must go on with the line after it.
  long position = 0;
  size_t line = 0;
  int entries = 0;
  while (line < lines.size()) {
    position += static_cast<long>(lines[line].text.size());
    if (!lines[line++].entry) continue;
    ASSERT_EQ(ini_next_entry(file.get()), 0) << "line " << line - 1;
    EXPECT_EQ(line_part(current_entry(file.get())), line_part(*lines[line - 1].entry))
        << "line " << line - 1;
    ASSERT_EQ(std::ftell(file->stream), position);
    if (++entries % 3 != 0 || line == lines.size()) continue;
    const std::string& own = lines[line++].text;
    std::string got(own.size(), '\0');
    ASSERT_EQ(std::fread(got.data(), 1, got.size(), file->stream), got.size());
    EXPECT_EQ(got, own) << "line " << line - 1;
    position += static_cast<long>(own.size());
  }
  EXPECT_EQ(ini_next_entry(file.get()), -1);
}

TEST_P(CallerIoTest, FseekToALineStartReadsThatLine) {
  const std::vector<Line> lines = mixed_lines(400, 37);
  const std::vector<Stop> stops = expected_stops(lines);
  BufferedFile file(write_scratch_file(joined(lines)), GetParam());
  // Back and forth through the file: from the end of entry i - 1, the next
  // entry is entry i.
  for (size_t step = 0; step < 200; ++step) {
    const size_t i = 1 + step * 7919 % (stops.size() - 1);
    ASSERT_EQ(std::fseek(file->stream, stops[i - 1].position, SEEK_SET), 0);
    ASSERT_EQ(ini_next_entry(file.get()), 0);
    EXPECT_EQ(line_part(current_entry(file.get())), line_part(stops[i].entry)) << "entry " << i;
    EXPECT_EQ(std::ftell(file->stream), stops[i].position) << "entry " << i;
  }
}

TEST_P(CallerIoTest, UngetcBeforeAnEntryBelongsToItsLine) {
  const std::string path = write_scratch_file("a = 1\nb = 2\nc = 3\n");
  BufferedFile file(path, GetParam());
  ASSERT_EQ(ini_next_entry(file.get()), 0);
  // The same byte back, as a peek would leave it.
  const int peeked = std::getc(file->stream);
  EXPECT_EQ(peeked, 'b');
  EXPECT_EQ(std::ungetc(peeked, file->stream), peeked);
  ASSERT_EQ(ini_next_entry(file.get()), 0);
  EXPECT_EQ(current_entry(file.get()), (Entry{INI_ENTRY_KEYVALUE, null, "b", "2"}));
  EXPECT_EQ(std::ftell(file->stream), 12);
  // Other bytes back: they now begin the next line.
  EXPECT_EQ(std::ungetc('x', file->stream), 'x');
  EXPECT_EQ(std::ungetc('[', file->stream), '[');
  ASSERT_EQ(ini_next_entry(file.get()), 0);
  EXPECT_EQ(current_entry(file.get()), (Entry{INI_ENTRY_KEYVALUE, null, "[xc", "3"}));
  EXPECT_EQ(std::ftell(file->stream), 18);
  EXPECT_EQ(ini_next_entry(file.get()), -1);
}

INSTANTIATE_TEST_SUITE_P(Buffers, CallerIoTest, ::testing::ValuesIn(kBufferings),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace inifile_test
