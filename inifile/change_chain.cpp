#include "change_chain.h"

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include "file_io.h"
#include "file_lines.h"
#include "key_batch.h"
#include "temp_file.h"

namespace inifile_detail {

namespace {

constexpr size_t kScratchWriteSize = 128 * 1024;

}  // namespace

ChangeChain::ChangeChain(const Request* requests, size_t count, bool* refused)
    : requests_(requests),
      count_(count),
      refused_(refused),
      block_(static_cast<char*>(malloc(kReadBufferSize + kWindowSize + kScratchWriteSize))) {}

ChangeChain::~ChangeChain() { free(block_); }

// A run of set-mode changes goes through the key batch in one walk; a delete
// or a removal is a walk of its own.
size_t ChangeChain::segment_end(size_t start) const {
  if (requests_[start].mode != Mode::set_key) return start + 1;
  size_t end = start + 1;
  while (end < count_ && requests_[end].mode == Mode::set_key) ++end;
  return end;
}

Outcome ChangeChain::apply(size_t start, size_t end, FileLines& input, ByteSink& output) {
  if (requests_[start].mode != Mode::set_key) return rewrite_lines(requests_[start], input, output);
  KeyBatch batch;
  if (!batch.reserve(end - start)) return Outcome::one_at_a_time;
  for (size_t i = start; i < end; ++i) batch.add(requests_[i]);
  const Outcome outcome = batch.rewrite(input, output);
  for (size_t i = start; i < end && (outcome == Outcome::done || outcome == Outcome::refused);
       ++i) {
    refused_[i] = outcome == Outcome::refused || batch.refused(i - start);
  }
  return outcome;
}

// What a scratch copy holds, byte for byte, as the new file's content.
Outcome ChangeChain::copy_whole(int fd, ByteSink& sink) {
  char* buffer = block_;
  for (off_t offset = 0;;) {
    const ssize_t got = pread(fd, buffer, kReadBufferSize, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Outcome::failed;
    if (got == 0) return Outcome::done;
    sink.put(buffer, static_cast<size_t>(got));
    offset += got;
  }
}

Outcome ChangeChain::rewrite(FileLines& lines, ByteSink& sink, const Place& place) {
  for (size_t i = 0; i < count_; ++i) refused_[i] = false;
  // Two scratch copies in turn: the one the segment reads and the one it
  // writes. `held` is the one that holds the content so far, -1 while that
  // is still the file itself.
  TempFile scratch[2] = {TempFile(place.folder), TempFile(place.folder)};
  int held = -1;
  for (size_t start = 0; start < count_;) {
    const size_t end = segment_end(start);
    const bool last = end == count_;
    // A run of sets may turn out refused as a whole only once it has been
    // written; the new file must then get the content so far instead, so a
    // last run over a scratch copy goes to a scratch copy of its own first.
    const bool into_sink = last && (held < 0 || requests_[start].mode != Mode::set_key);
    const int into = held == 0 ? 1 : 0;
    ByteSink to_scratch(-1, block_ + kReadBufferSize + kWindowSize, kScratchWriteSize);
    if (!into_sink) {
      if (!scratch[into].create(place.name, true)) return Outcome::failed;
      to_scratch =
          ByteSink(scratch[into].fd(), block_ + kReadBufferSize + kWindowSize, kScratchWriteSize);
    }
    ByteSink& output = into_sink ? sink : to_scratch;
    Outcome outcome;
    if (held < 0) {
      outcome = apply(start, end, lines, output);
    } else {
      if (lseek(scratch[held].fd(), 0, SEEK_SET) != 0) return Outcome::failed;
      FileLines from_scratch(scratch[held].fd(), block_, block_ + kReadBufferSize);
      outcome = apply(start, end, from_scratch, output);
    }
    if (outcome == Outcome::refused) {
      // As a refused call leaves the file: the next segment reads the same
      // content again.
      scratch[into].discard();
      if (held < 0 && !lines.rewind()) return Outcome::failed;
      if (last) return held < 0 ? Outcome::refused : copy_whole(scratch[held].fd(), sink);
      start = end;
      continue;
    }
    if (outcome != Outcome::done) return outcome;
    if (!into_sink) {
      if (!to_scratch.flush()) return Outcome::failed;
      if (held >= 0) scratch[held].discard();
      held = into;
    }
    if (last && !into_sink) return copy_whole(scratch[held].fd(), sink);
    start = end;
  }
  return Outcome::done;
}

}  // namespace inifile_detail
