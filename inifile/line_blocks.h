// The reader looks at its line buffer sixteen bytes at a time: for each block
// it learns at once which bytes are markers and which are not white space.
// That keeps the branches per line few, and each block is loaded once, before
// the parser writes its NULs into the line.
#pragma once

#include "inifile/inifile.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace inifile_detail {

constexpr int kBlockSize = 16;
constexpr int kBlockCount = INI_LINE_SIZE / kBlockSize;
static_assert(INI_LINE_SIZE % kBlockSize == 0, "the line buffer must be whole blocks");

// White space as the C locale's isspace has it, whatever locale the caller
// has set: the syntax is defined on bytes.
inline bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The bytes that can change the meaning of a line: quotes, the separator,
// the comment mark, and the NUL that ends the text.
inline bool is_marker(char c) {
  return c == '\0' || c == '"' || c == '\'' || c == '=' || c == ';';
}

// Bit i of each mask describes byte i of the block.
struct BlockBits {
  unsigned markers;
  unsigned solid;  // not white space
};

#if defined(__SSE2__)
inline __m128i equal_to(__m128i bytes, char c) {
  return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c));
}

inline BlockBits examine_block(const char* block) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
  const __m128i quotes = _mm_or_si128(equal_to(bytes, '"'), equal_to(bytes, '\''));
  const __m128i signs = _mm_or_si128(equal_to(bytes, '='), equal_to(bytes, ';'));
  const __m128i markers = _mm_or_si128(equal_to(bytes, '\0'), _mm_or_si128(quotes, signs));
  // Tab to carriage return are the five bytes at most 4 above '\t'.
  const __m128i above_tab = _mm_sub_epi8(bytes, _mm_set1_epi8('\t'));
  const __m128i controls =
      _mm_cmpeq_epi8(_mm_min_epu8(above_tab, _mm_set1_epi8(4)), above_tab);
  const __m128i blanks = _mm_or_si128(controls, equal_to(bytes, ' '));
  return {static_cast<unsigned>(_mm_movemask_epi8(markers)),
          ~static_cast<unsigned>(_mm_movemask_epi8(blanks)) & 0xFFFFu};
}
#else
inline BlockBits examine_block(const char* block) {
  BlockBits bits{0, 0};
  for (int i = 0; i < kBlockSize; ++i) {
    if (is_marker(block[i])) bits.markers |= 1u << i;
    if (!is_blank(block[i])) bits.solid |= 1u << i;
  }
  return bits;
}
#endif

}  // namespace inifile_detail
