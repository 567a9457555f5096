// A digest of a file's bytes as a pass reads them, so that the commit can
// tell whether the file still holds exactly what the new content was built
// from, without keeping those bytes. Driver managers rewrite their files in
// place and take no lock; where the change time cannot tell such a rewrite
// apart (a file system that keeps coarse times, a rewrite of the same size
// within one tick of the clock), the bytes can.
//
// Four 64-bit lanes take eight bytes each per 32-byte block, with the
// multiply-rotate round of xxHash64, and the length is folded in at the end.
// It is not meant to resist someone who crafts a collision: whoever can write
// the file can change it anyway, and a collision only gives back the commit
// of the older bytes that the check exists to catch. Bytes may arrive in any
// pieces; the digest depends on the bytes alone.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace inifile_detail {

struct ContentDigestValue {
  uint64_t hash;
  uint64_t length;
  bool operator==(const ContentDigestValue&) const = default;
};

class [[gnu::visibility("hidden")]] ContentDigest {
 public:
  ContentDigest() { reset(); }

  void reset() {
    lanes_[0] = kSeed + kPrime1 + kPrime2;
    lanes_[1] = kSeed + kPrime2;
    lanes_[2] = kSeed;
    lanes_[3] = kSeed - kPrime1;
    held_ = 0;
    length_ = 0;
  }

  void add(const char* bytes, size_t size) {
    length_ += size;
    if (held_ > 0) {
      const size_t taken = size < kBlock - held_ ? size : kBlock - held_;
      memcpy(block_ + held_, bytes, taken);
      held_ += taken;
      bytes += taken;
      size -= taken;
      if (held_ < kBlock) return;
      take_block(block_);
      held_ = 0;
    }
    for (; size >= kBlock; bytes += kBlock, size -= kBlock) take_block(bytes);
    memcpy(block_, bytes, size);
    held_ = size;
  }

  ContentDigestValue value() const {
    uint64_t hash =
        rotate(lanes_[0], 1) + rotate(lanes_[1], 7) + rotate(lanes_[2], 12) + rotate(lanes_[3], 18);
    for (const uint64_t lane : lanes_) hash = (hash ^ round(0, lane)) * kPrime1 + kPrime4;
    hash += length_;
    for (size_t i = 0; i < held_; ++i) {
      hash ^= static_cast<unsigned char>(block_[i]) * kPrime5;
      hash = rotate(hash, 11) * kPrime1;
    }
    hash ^= hash >> 33;
    hash *= kPrime2;
    hash ^= hash >> 29;
    hash *= kPrime3;
    hash ^= hash >> 32;
    return {hash, length_};
  }

 private:
  static constexpr size_t kBlock = 32;
  static constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
  static constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
  static constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;
  static constexpr uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
  static constexpr uint64_t kPrime5 = 0x27D4EB2F165667C5ull;
  static constexpr uint64_t kSeed = 0;

  static uint64_t rotate(uint64_t value, int bits) {
    return (value << bits) | (value >> (64 - bits));
  }
  static uint64_t round(uint64_t lane, uint64_t word) {
    return rotate(lane + word * kPrime2, 31) * kPrime1;
  }
  void take_block(const char* block) {
    for (int lane = 0; lane < 4; ++lane) {
      uint64_t word;
      memcpy(&word, block + 8 * lane, sizeof word);
      lanes_[lane] = round(lanes_[lane], word);
    }
  }

  uint64_t lanes_[4];
  char block_[kBlock];
  size_t held_;
  uint64_t length_;
};

}  // namespace inifile_detail
