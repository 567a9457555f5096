// The one pass over a line of the reader: where its text stops, where its
// separator stands and which of its bytes are not white space, learned block
// by block (line_blocks.h). Both line sources fill a LineScan, and the parser
// in reader.cpp works from it alone, never looking at a byte twice to find
// these.
#pragma once

#include <cstddef>

#include "inifile/inifile.h"
#include "line_blocks.h"

namespace inifile_detail {

// The most a single read may take, leaving room for the terminating NUL.
constexpr int kReadLimit = INI_LINE_SIZE - 1;

// What the pass over a line found: where its text stops (its NUL, its
// newline or its first unquoted ';'), the first unquoted '=' before that, and
// which bytes of each block up to the stop are not white space. The first
// '=' splits because values hold '=' far more often than keys do (connection
// options, SET statements), and the driver managers split there too.
struct LineScan {
  char* line;
  char* stop;
  char* separator;
  BlockMask solid[kBlockCount];  // filled up to the block that holds `stop`
};

class LineScanner {
 public:
  explicit LineScanner(char* line, LineScan& scan) : scan_(scan) {
    scan_.line = line;
    scan_.stop = nullptr;
    scan_.separator = nullptr;
  }

  // Takes the next block's bits, the block standing at `block` in the line
  // buffer; true once the text has stopped in it.
  bool take(char* block, const BlockBits& bits) {
    scan_.solid[static_cast<size_t>(block - scan_.line) / kBlockSize] = bits.solid;
    if (quote_ == '\0' && bits.quotes == 0) return take_unquoted(block, bits);
    const BlockMask markers = bits.ends | bits.equals | bits.quotes;
    for (BlockMask rest = markers; rest != 0; rest &= rest - 1) {
      char* const at = block + first_bit(rest);
      const char c = *at;
      if (c == '\0' || c == '\n' || (c == ';' && quote_ == '\0')) {
        scan_.stop = at;
        return true;
      }
      if (quote_ != '\0') {
        if (c == quote_) quote_ = '\0';
      } else if (c == '=') {
        if (scan_.separator == nullptr) scan_.separator = at;
      } else {
        quote_ = c;  // the only markers left are the two quote characters
      }
    }
    return false;
  }

 private:
  // Without quotes every end marks a stop, so the first one ends the text,
  // and the first '=' before it is the separator unless an earlier block
  // held one.
  // Without branches on the bytes, which no predictor could guess: the bits
  // below the first end are all the bits when there is none.
  bool take_unquoted(char* block, const BlockBits& bits) {
    const BlockMask before_end =
        static_cast<BlockMask>((bits.ends & (BlockMask{0} - bits.ends)) - 1);
    const BlockMask equals = bits.equals & before_end;
    char* const first_equals = block + first_bit(equals);
    scan_.separator = scan_.separator == nullptr && equals != 0 ? first_equals : scan_.separator;
    scan_.stop = block + first_bit(bits.ends);
    return bits.ends != 0;
  }

  LineScan& scan_;
  char quote_ = '\0';
};

// The pass over a line already in the buffer and ended by its NUL.
inline void scan_line(char* line, LineScan& scan) {
  LineScanner scanner(line, scan);
  for (char* block = line;; block += kBlockSize) {
    if (scanner.take(block, examine_block(block))) return;
  }
}

}  // namespace inifile_detail
