// The reader looks at a line sixteen bytes at a time: for each block it
// learns at once where the bytes that can change the meaning of a line are
// (quotes, the separator, the comment mark, the NUL or newline that ends the
// text), which bytes are not white space and where the newline is. Most
// lines fit in one block, so the branches per line stay few. Each block is
// loaded once: from the stream's own buffer when the line lies whole in it,
// copied into the line buffer on the way, or else from the line buffer before
// the parser writes its NULs into it.
#pragma once

#include <stdint.h>
#include <string.h>

#include "ascii.h"
#include "inifile/inifile.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace inifile_detail {

// Bit i of a mask describes byte i of a block.
using BlockMask = uint16_t;
constexpr int kBlockSize = 16;
constexpr int kBlockCount = INI_LINE_SIZE / kBlockSize;
constexpr BlockMask kWholeBlock = 0xFFFFu;
static_assert(INI_LINE_SIZE % kBlockSize == 0, "the line buffer must be whole blocks");

// The index of a mask's lowest set bit, kBlockSize when none is; and of its
// highest, -1 when none is. std::countr_zero and std::bit_width test for
// zero with a branch wherever the processor's own instruction cannot be
// assumed, and that branch depends on the bytes of each line.
static_assert(kBlockSize < 32, "a block's mask and its stop bit must fit in an unsigned int");
inline int first_bit(BlockMask mask) { return __builtin_ctz(mask | (1u << kBlockSize)); }
inline int last_bit(BlockMask mask) { return 31 - __builtin_clz((unsigned{mask} << 1) | 1u) - 1; }

struct BlockBits {
  BlockMask ends;    // NUL, newline or ';', which end the text outside quotes
  BlockMask equals;  // '='
  BlockMask quotes;  // '"' or '\''
  BlockMask solid;   // not white space
  BlockMask newlines;
};

#if defined(__SSE2__)
inline __m128i equal_to(__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); }

inline __m128i load_block(const char* from) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
}

inline void store_block(char* to, __m128i bytes) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
}

inline BlockMask bits_of(__m128i flags) { return static_cast<BlockMask>(_mm_movemask_epi8(flags)); }

inline BlockBits classify(__m128i bytes) {
  const __m128i newlines = equal_to(bytes, '\n');
  const __m128i ends =
      _mm_or_si128(_mm_or_si128(equal_to(bytes, '\0'), equal_to(bytes, ';')), newlines);
  const __m128i quotes = _mm_or_si128(equal_to(bytes, '"'), equal_to(bytes, '\''));
  // Tab to carriage return are the five bytes at most 4 above '\t'.
  const __m128i above_tab = _mm_sub_epi8(bytes, _mm_set1_epi8('\t'));
  const __m128i controls = _mm_cmpeq_epi8(_mm_min_epu8(above_tab, _mm_set1_epi8(4)), above_tab);
  const __m128i blanks = _mm_or_si128(controls, equal_to(bytes, ' '));
  return {bits_of(ends), bits_of(equal_to(bytes, '=')), bits_of(quotes),
          static_cast<BlockMask>(~bits_of(blanks)), bits_of(newlines)};
}

inline BlockBits examine_block(const char* block) { return classify(load_block(block)); }

inline BlockBits copy_and_examine(const char* from, char* to) {
  const __m128i bytes = load_block(from);
  store_block(to, bytes);
  return classify(bytes);
}

inline BlockMask copy_and_find_newlines(const char* from, char* to) {
  const __m128i bytes = load_block(from);
  store_block(to, bytes);
  return bits_of(equal_to(bytes, '\n'));
}
#else
inline BlockBits examine_block(const char* block) {
  BlockBits bits{0, 0, 0, 0, 0};
  for (int i = 0; i < kBlockSize; ++i) {
    const char c = block[i];
    const BlockMask bit = static_cast<BlockMask>(1u << i);
    if (c == '\0' || c == '\n' || c == ';') bits.ends |= bit;
    if (c == '=') bits.equals |= bit;
    if (c == '"' || c == '\'') bits.quotes |= bit;
    if (!is_space(static_cast<unsigned char>(c))) bits.solid |= bit;
    if (c == '\n') bits.newlines |= bit;
  }
  return bits;
}

inline BlockBits copy_and_examine(const char* from, char* to) {
  memcpy(to, from, kBlockSize);
  return examine_block(to);
}

inline BlockMask copy_and_find_newlines(const char* from, char* to) {
  return copy_and_examine(from, to).newlines;
}
#endif

}  // namespace inifile_detail
