#include "file_lines.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define INIFILE_HAVE_AVX2_PATH 1
#endif

#include "ascii.h"

namespace inifile_detail {

namespace {

// Bit i set where byte i of the sixteen at `from` is a newline, and where it
// is a NUL.
struct BlockStops {
  unsigned newlines;
  unsigned nuls;
};

#if defined(__SSE2__)
constexpr size_t kBlock = 16;

BlockStops block_stops(const char* from) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
  return {static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')))),
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())))};
}
#else
constexpr size_t kBlock = 1;

BlockStops block_stops(const char* from) {
  return {*from == '\n' ? 1u : 0u, *from == '\0' ? 1u : 0u};
}
#endif

// Walks the lines that end in a block, and says whether the run goes on.
class RunWalk {
 public:
  RunWalk(const char* line, HeaderTest is_target, const void* context)
      : line_(line), is_target_(is_target), context_(context) {}

  // Takes the lines ended by the newlines in `newlines` (bits of the block
  // at `block`); false at the first that is not plain.
  bool take(const char* block, unsigned newlines) {
    while (newlines != 0) {
      const char* newline = block + __builtin_ctz(newlines);
      newlines &= newlines - 1;
      if (newline > line_) {
        if (is_space(static_cast<unsigned char>(newline[-1]))) return false;
        if (*line_ == '[' && is_target_(context_, line_, static_cast<size_t>(newline - line_)))
          return false;
      }
      line_ = newline + 1;
    }
    return true;
  }
  const char* line() const { return line_; }

 private:
  const char* line_;
  HeaderTest is_target_;
  const void* context_;
};

// The lines are looked at a block at a time: the newlines of a block end
// lines, each checked at its last byte and, when it may be a header, at its
// first; a NUL ends the run at the line that holds it. Bytes after the last
// whole block, and a line that the buffer holds only in part, wait for
// next().
void walk_blocks(const char* start, const char* end, RunWalk& walk) {
  for (const char* block = start; static_cast<size_t>(end - block) >= kBlock; block += kBlock) {
    const BlockStops stops = block_stops(block);
    if (stops.nuls != 0) {
      walk.take(block, stops.newlines & ((stops.nuls & (0u - stops.nuls)) - 1));
      return;
    }
    if (!walk.take(block, stops.newlines)) return;
  }
}

#if defined(INIFILE_HAVE_AVX2_PATH)
// The same, 32 bytes at a time, on processors that have AVX2; chosen at run
// time, so the library still runs on any x86-64.
__attribute__((target("avx2"))) void walk_blocks_avx2(const char* start, const char* end,
                                                      RunWalk& walk) {
  const __m256i newline = _mm256_set1_epi8('\n');
  const __m256i nul = _mm256_setzero_si256();
  const char* block = start;
  for (; end - block >= 32; block += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block));
    const unsigned newlines =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, newline)));
    const unsigned nuls =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, nul)));
    if (nuls != 0) {
      walk.take(block, newlines & ((nuls & (0u - nuls)) - 1));
      return;
    }
    if (!walk.take(block, newlines)) return;
  }
  walk_blocks(block, end, walk);
}

// -1 until the processor has been asked; a race only asks it twice.
int g_has_avx2 = -1;

bool has_avx2() {
  int known = __atomic_load_n(&g_has_avx2, __ATOMIC_RELAXED);
  if (known < 0) {
    __builtin_cpu_init();
    known = __builtin_cpu_supports("avx2") ? 1 : 0;
    __atomic_store_n(&g_has_avx2, known, __ATOMIC_RELAXED);
  }
  return known == 1;
}
#endif

}  // namespace

Run FileLines::take_plain_run(HeaderTest is_target, const void* context) {
  const char* const start = buffer_ + consumed_;
  const char* const end = buffer_ + filled_;
  RunWalk walk(start, is_target, context);
#if defined(INIFILE_HAVE_AVX2_PATH)
  if (has_avx2()) {
    walk_blocks_avx2(start, end, walk);
  } else {
    walk_blocks(start, end, walk);
  }
#else
  walk_blocks(start, end, walk);
#endif
  consumed_ = static_cast<size_t>(walk.line() - buffer_);
  return {start, static_cast<size_t>(walk.line() - start)};
}

bool FileLines::rewind() {
  if (lseek(fd_, 0, SEEK_SET) != 0) return false;
  if (at_end_) {
    walks_differ_ = !walks_agree();
    earlier_walk_ = digest_.value();
    walked_before_ = true;
  }
  digest_.reset();
  buffer_offset_ = 0;
  consumed_ = 0;
  filled_ = 0;
  at_end_ = false;
  return true;
}

void LineText::copy_from_file(size_t from, size_t to, ByteSink& sink) {
  for (size_t at_byte = from; at_byte < to && !failed_;) {
    const size_t piece = (to - at_byte < kWindowSize) ? to - at_byte : kWindowSize;
    if (!read_exactly_at(fd_, window_, piece, offset_ + static_cast<off_t>(at_byte))) {
      failed_ = true;
      break;
    }
    window_start_ = at_byte;
    window_size_ = piece;
    sink.put(window_, piece);
    at_byte += piece;
  }
}

void LineText::load_window(size_t index) {
  window_start_ = index - index % kWindowSize;
  const size_t left = size_ - window_start_;
  window_size_ = left < kWindowSize ? left : kWindowSize;
  if (!read_exactly_at(fd_, window_, window_size_, offset_ + static_cast<off_t>(window_start_))) {
    failed_ = true;
    window_size_ = 0;
  }
}

// The buffer is full and holds no newline: walk on through the file until
// the line ends, noting only where its text stops, and leave its bytes in
// the file to be looked at by offset.
NextLine FileLines::take_long_line() {
  const off_t line_offset = buffer_offset_;
  size_t scanned = 0;
  size_t text_size = 0;
  bool text_ended = false;
  for (;;) {
    const size_t left = filled_ - consumed_;
    const char* start = buffer_ + consumed_;
    const char* newline = static_cast<const char*>(memchr(start, '\n', left));
    const size_t part = newline != nullptr ? static_cast<size_t>(newline - start) : left;
    if (!text_ended) {
      const char* nul = static_cast<const char*>(memchr(start, '\0', part));
      text_ended = nul != nullptr;
      text_size = scanned + (text_ended ? static_cast<size_t>(nul - start) : part);
    }
    scanned += part;
    if (newline != nullptr) {
      consumed_ += part + 1;
      break;
    }
    consumed_ = filled_;
    if (at_end_) break;
    if (!refill()) return NextLine::error;
    if (at_end_ && filled_ == consumed_) break;
  }
  text_.set_in_file(line_offset, text_size);
  return NextLine::line;
}

// Moves what is left to the front and reads once more.
bool FileLines::refill() {
  const size_t left = filled_ - consumed_;
  memmove(buffer_, buffer_ + consumed_, left);
  buffer_offset_ += static_cast<off_t>(consumed_);
  consumed_ = 0;
  filled_ = left;
  for (;;) {
    const ssize_t got = ::read(fd_, buffer_ + filled_, kReadBufferSize - filled_);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) at_end_ = true;
    digest_.add(buffer_ + filled_, static_cast<size_t>(got));
    filled_ += static_cast<size_t>(got);
    return true;
  }
}

}  // namespace inifile_detail
