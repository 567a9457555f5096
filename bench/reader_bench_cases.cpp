// The reader benchmark's sample files and cases (reader_bench_cases.h).
#include "reader_bench_cases.h"

#include <dirent.h>
#include <fcntl.h>
#include <inifile/inifile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#if defined(HAVE_INIH)
#include <ini.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace reader_bench {
namespace {

// Counts draws, not distinct keys: random_keys may pick one key twice. The row title in
// reader_bench.cpp spells out 1,000 by hand, so change both together.
constexpr int kLookups = 1000;

// ---- Sample files ------------------------------------------------------------

struct Random {
  // A linear congruential generator whose 64-bit state wraps on overflow. The same seed gives the
  // same sequence, so sample files and chosen keys repeat from run to run.
  uint64_t state;
  explicit Random(uint64_t seed) : state(0x2545F4914F6CDD1Dull ^ (seed * 0x9E3779B97F4A7C15ull)) {}
  // Gives 0 to bound - 1, and bound must not be 0. The shift keeps the top 31 bits, because the
  // low bits of such a generator repeat after short periods.
  uint32_t next(uint32_t bound) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33) % bound;
  }
};

// All choices come from one shared sequence, so adding, removing or reordering a draw changes the
// rest of this section and the sections after it.
void write_section(FILE* out, Random& random, long number) {
  if (random.next(4) == 0) std::fprintf(out, "; data source %ld, added by hand\n", number);
  std::fprintf(out, "[Data Source %06ld]\n", number);
  std::fprintf(out, "Driver      = /Library/ODBC/Zephrane ODBC.bundle/Contents/MacOS/z.so\n");
  std::fprintf(out, "Description = \"Zephrane source %ld; mirror %u\"\n", number, random.next(97));
  std::fprintf(out, "Server      = host-%u.example.com ; primary\n", random.next(100000));
  std::fprintf(out, "Port        = %u\n", 1024 + random.next(60000));
  std::fprintf(out, "Database    = 'db_%ld'\n", number);
  if (random.next(3) == 0) std::fprintf(out, "  Trace = No\n");
  if (random.next(5) == 0) std::fprintf(out, "ReadOnly\n");
  // Values that hold '=', ';' and quotes themselves. "Option0 = a=b;c=d" has three '=' but must
  // count as one split line.
  static const char* const kOptions[] = {"a=b;c=d", "verbose", "'x=1'", "\"q ; v\"", "0x1F"};
  // 0 to 3 extra keys: a draw of 3 writes Option0, Option1 and Option2, a draw of 0 writes none.
  const uint32_t options = random.next(4);
  for (uint32_t i = 0; i < options; ++i)
    std::fprintf(out, "Option%u = %s\n", i, kOptions[random.next(5)]);
  std::fputs("\n", out);
}

// ---- Helpers -----------------------------------------------------------------

std::vector<std::string> files_in(const std::string& dir) {
  std::vector<std::string> files;
  DIR* folder = opendir(dir.c_str());
  if (folder == nullptr) return files;
  while (const dirent* entry = readdir(folder)) {
    // Leaves out "." and ".." along with hidden files.
    if (entry->d_name[0] != '.') files.push_back(dir + "/" + entry->d_name);
  }
  closedir(folder);
  // readdir promises no order; sorting makes each sample process visit the files in the same
  // sequence.
  std::sort(files.begin(), files.end());
  return files;
}

struct Key {
  std::string section;
  std::string key;
};

// kLookups keys drawn at random, by a fixed seed, from every key of every
// section, so that each side of the row asks the same ones.
std::vector<Key> random_keys(const std::string& path) {
  std::vector<Key> all;
  IniFile* ini = nullptr;
  if (ini_open(&ini, path.c_str()) == 0) {
    while (ini_next_entry(ini) == 0) {
      // Keys ahead of the first header have no section and are passed over, since the memmem side
      // needs a header to search for. Section and key are copied into strings here, so the list
      // outlives the reader.
      if ((ini->state & INI_KIND_MASK) == INI_ENTRY_KEYVALUE && ini->section != nullptr)
        all.push_back({ini->section, ini->key});
    }
  }
  ini_close(ini);
  std::vector<Key> chosen;
  Random random(17);
  // The emptiness test also keeps next() from dividing by a bound of 0 when the file has no usable
  // key.
  for (int i = 0; !all.empty() && i < kLookups; ++i)
    chosen.push_back(all[random.next(static_cast<uint32_t>(all.size()))]);
  return chosen;
}

// Filled by a case's prepare step outside the timed span and read by its run step. They are
// globals because both steps receive only the argument string; run_case runs one case per process,
// so cases do not mix.
std::vector<std::string> prepared_files;
std::vector<Key> prepared_keys;
std::string prepared_bytes;

void no_preparation(const std::string&) {}
void prepare_files(const std::string& dir) { prepared_files = files_in(dir); }
void prepare_keys(const std::string& path) { prepared_keys = random_keys(path); }

// Loads the whole file before the clock starts, so the memmem pass times searching alone. The
// bytes are appended without clearing, which relies on one preparation per process.
void prepare_keys_and_bytes(const std::string& path) {
  prepare_keys(path);
  FILE* in = std::fopen(path.c_str(), "re");
  if (in == nullptr) return;
  char buffer[1 << 16];
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
    prepared_bytes.append(buffer, got);
  std::fclose(in);
}

// ---- Passes over one file ----------------------------------------------------

long lines_by_read_and_memchr(const std::string& path) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return -1;
  static char buffer[1 << 16];
  long lines = 0;
  for (ssize_t got; (got = read(descriptor, buffer, sizeof buffer)) > 0;) {
    // Stepping past each newline may leave at equal to buffer + got; memchr then gets length 0 and
    // returns null, which ends the loop.
    for (const char* at = buffer;
         (at = static_cast<const char*>(
              std::memchr(at, '\n', static_cast<size_t>(buffer + got - at)))) != nullptr;
         ++at)
      ++lines;
  }
  close(descriptor);
  return lines;
}

// The parsing floor: read() into a buffer, 64-byte blocks classified once
// into bitmaps of newlines and '=' shared by the lines in the block, and
// every line visited and split at its first '=' from those bitmaps, with
// nothing parsed. Counts the lines that hold an '='.
uint64_t mask_of(const char* block, char c) {
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(c);
  uint64_t mask = 0;
  for (int i = 0; i < 4; ++i) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i));
    // Bit i of the mask stands for byte i of the block. Each 16-bit part is widened to 64 bits
    // before the shift, which reaches 48.
    mask |= static_cast<uint64_t>(
                static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted))))
            << (16 * i);
  }
  return mask;
#else
  uint64_t mask = 0;
  for (int i = 0; i < 64; ++i) mask |= static_cast<uint64_t>(block[i] == c) << i;
  return mask;
#endif
}

long split_lines_by_block_bitmaps(const std::string& path) {
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return -1;
  // The 64 spare bytes let the last block be loaded whole even after a full 64 KiB read.
  static char buffer[(1 << 16) + 64];
  long split = 0;
  // Carries an '=' already seen in an unfinished line over to the next block, and over to the next
  // read.
  bool equals_in_line = false;
  for (ssize_t got; (got = read(descriptor, buffer, 1 << 16)) > 0;) {
    // Zeros match neither '\n' nor '=', so bytes left from an earlier read cannot count. With got
    // = 100 the second block covers bytes 64 to 127, of which 100 to 127 are zeros.
    std::memset(buffer + got, 0, 64);
    for (ssize_t at = 0; at < got; at += 64) {
      uint64_t newlines = mask_of(buffer + at, '\n');
      const uint64_t equals = mask_of(buffer + at, '=');
      uint64_t line_start = 0;  // bit index where the current line's part of the block starts
      while (newlines != 0) {
        const int end = __builtin_ctzll(newlines);
        // Keeps bits line_start to end: with 3 and 5, 0x3F & ~0x7 = 0x38. A newline at bit 63 is
        // handled apart because shifting a 64-bit value by 64 is undefined.
        const uint64_t within = (end == 63 ? ~uint64_t{0} : ((uint64_t{1} << (end + 1)) - 1)) &
                                ~((uint64_t{1} << line_start) - 1);
        split += (equals_in_line || (equals & within) != 0) ? 1 : 0;
        equals_in_line = false;
        line_start = static_cast<uint64_t>(end + 1);
        // Clears the lowest set bit, the newline just handled.
        newlines &= newlines - 1;
      }
      // After a newline at bit 63 line_start is 64: nothing is left over, and the shift would be
      // undefined. The |= keeps an earlier '=' when a line spans several blocks.
      if (line_start < 64) equals_in_line |= (equals >> line_start) != 0;
    }
  }
  close(descriptor);
  return split;
}

// A line longer than the buffer comes back in pieces, and each piece is counted.
long lines_by_fgets(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return -1;
  char line[INI_LINE_SIZE];
  long lines = 0;
  while (std::fgets(line, sizeof line, file) != nullptr) ++lines;
  std::fclose(file);
  return lines;
}

long entries_by_ini_next_entry(const std::string& path) {
  IniFile* ini = nullptr;
  if (ini_open(&ini, path.c_str()) != 0) return -1;
  long entries = 0;
  while (ini_next_entry(ini) == 0) ++entries;
  ini_close(ini);
  return entries;
}

// Another build of the library, measured beside this one, may lack
// ini_open_path; scripts/bench-reader builds it with this defined.
#if !defined(READER_BENCH_WITHOUT_OPEN_PATH)
long entries_by_ini_open_path(const std::string& path) {
  IniFile* ini = nullptr;
  if (ini_open_path(&ini, path.c_str()) != 0) return -1;
  long entries = 0;
  while (ini_next_entry(ini) == 0) ++entries;
  ini_close(ini);
  return entries;
}
#endif

#if defined(HAVE_INIH)
int count_entry(void* user, const char*, const char*, const char*) {
  ++*static_cast<long*>(user);
  // Nonzero tells inih that the entry was handled; 0 would be reported as an error on that line.
  return 1;
}

long pairs_by_inih(const std::string& path) {
  long entries = 0;
  // Only a negative result means that the file could not be processed. A positive one is the
  // number of the first line inih rejected, and the entries counted are still returned.
  return ini_parse(path.c_str(), count_entry, &entries) < 0 ? -1 : entries;
}
#endif

// ---- Many small files --------------------------------------------------------

template <long (*kPass)(const std::string&)>
long over_prepared_files(const std::string&) {
  long total = 0;
  for (const std::string& file : prepared_files) {
    const long count = kPass(file);
    // One failed file fails the whole pass: run_case turns the negative count into a nonzero exit,
    // and sample() then rejects the run.
    if (count < 0) return -1;
    total += count;
  }
  return total;
}

// ---- Lookups -----------------------------------------------------------------

template <int (*kOpen)(IniFile**, const char*)>
long lookups_by_ini_get_string(const std::string& path) {
  IniFile* ini = nullptr;
  // Opening happens inside the timed pass, and one handle then serves all the lookups.
  if (kOpen(&ini, path.c_str()) != 0) return -1;
  long found = 0;
  for (const Key& k : prepared_keys) {
    const char* value = nullptr;
    if (ini_get_string(ini, k.section.c_str(), k.key.c_str(), &value) == 0)
      found += value != nullptr;
  }
  ini_close(ini);
  return found;
}

// The floor of a lookup that starts from the first line: memmem for the
// header, then for the key's line after it, over bytes already in memory.
long lookups_by_memmem(const std::string&) {
  const char* const bytes = prepared_bytes.data();
  const size_t size = prepared_bytes.size();
  long found = 0;
  for (const Key& k : prepared_keys) {
    const std::string header = "[" + k.section + "]";
    // The leading newline ties the match to the start of a line. The search begins at the header
    // itself, so the newline that ends the header serves the first key.
    const std::string line = "\n" + k.key;
    const void* at = memmem(bytes, size, header.data(), header.size());
    if (at == nullptr) continue;
    const size_t from = static_cast<size_t>(static_cast<const char*>(at) - bytes);
    found += memmem(bytes + from, size - from, line.data(), line.size()) != nullptr;
  }
  return found;
}

// The names are an interface: reader_bench.cpp passes them to a child process, which may be
// another build, so a renamed case must be renamed there too. An unknown name makes that child
// exit with 2.
const Case kCases[] = {
    {"read-memchr", no_preparation, lines_by_read_and_memchr},
    {"fgets", no_preparation, lines_by_fgets},
    {"split-floor", no_preparation, split_lines_by_block_bitmaps},
    {"next-entry", no_preparation, entries_by_ini_next_entry},
#if !defined(READER_BENCH_WITHOUT_OPEN_PATH)
    {"next-entry-path", no_preparation, entries_by_ini_open_path},
    {"many-next-entry-path", prepare_files, over_prepared_files<entries_by_ini_open_path>},
    {"lookups-path", prepare_keys, lookups_by_ini_get_string<ini_open_path>},
#endif
    {"many-fgets", prepare_files, over_prepared_files<lines_by_fgets>},
    {"many-next-entry", prepare_files, over_prepared_files<entries_by_ini_next_entry>},
    {"lookups", prepare_keys, lookups_by_ini_get_string<ini_open>},
    {"lookups-memmem", prepare_keys_and_bytes, lookups_by_memmem},
#if defined(HAVE_INIH)
    {"inih", no_preparation, pairs_by_inih},
    {"many-inih", prepare_files, over_prepared_files<pairs_by_inih>},
#endif
};

}  // namespace

bool generate_file(const std::string& path, long kilobytes, unsigned seed) {
  FILE* out = std::fopen(path.c_str(), "we");
  if (out == nullptr) return false;
  Random random(seed);
  // The size is tested before each section, so the file ends with a whole section and may run past
  // the target by part of one.
  for (long number = 0; std::ftell(out) < kilobytes * 1024; ++number)
    write_section(out, random, number);
  // Buffered text may be written only at this point, so a full disk can first show up here.
  return std::fclose(out) == 0;
}

bool generate_files(const std::string& dir, long count, long kilobytes) {
  // An existing folder makes this fail, so the folders must be removed before generating again.
  if (mkdir(dir.c_str(), 0755) != 0) return false;
  for (long i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/%05ld.ini", i);
    // Seeds start at 1, so the files differ from one another and none shares seed 0 with the large
    // files.
    if (!generate_file(dir + name, kilobytes, static_cast<unsigned>(i + 1))) return false;
  }
  return true;
}

// The pointer leads into the static table and stays valid for the life of the process; null means
// no such case.
const Case* find_case(const std::string& name) {
  for (const Case& c : kCases)
    if (name == c.name) return &c;
  return nullptr;
}

}  // namespace reader_bench
