/*
 * Keeps names with their first lines in a hash table with linear probing. first_line makes room if
 * needed, then walks from the slot the hash selects to the same name or to a free slot, where it
 * stores a folded copy. Names are removed only all at once, by clear, so a probe may stop at the
 * first free slot.
 */
#include "name_table.h"

#include <stdlib.h>
#include <string.h>

namespace inifile_tool {

namespace {

char folded(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// FNV-1a over the folded bytes.
uint64_t hash_of(const char* name) {
  uint64_t hash = 14695981039346656037ull;
  for (; *name != '\0'; ++name)
    hash = (hash ^ static_cast<unsigned char>(folded(*name))) * 1099511628211ull;
  return hash;
}

// Only name is folded here, so stored must already be lower case.
bool same_folded(const char* stored, const char* name) {
  for (; *stored != '\0' && *stored == folded(*name); ++stored, ++name) {
  }
  return *stored == '\0' && *name == '\0';
}

char* folded_copy(const char* name) {
  const size_t size = strlen(name);
  char* copy = static_cast<char*>(malloc(size + 1));
  if (copy == nullptr) return nullptr;
  for (size_t i = 0; i < size; ++i) copy[i] = folded(name[i]);
  copy[size] = '\0';
  return copy;
}

}  // namespace

NameTable::~NameTable() {
  clear();
  free(slots_);
}

void NameTable::clear() {
  for (size_t i = 0; i < capacity_ && used_ > 0; ++i) {
    if (slots_[i].name == nullptr) continue;
    free(slots_[i].name);
    slots_[i].name = nullptr;
    --used_;
  }
}

// Hashes are stored, so names move without being read again. On failure the old table stays as it
// was.
bool NameTable::grow() {
  const size_t capacity = capacity_ == 0 ? kFirstCapacity : capacity_ * 2;
  Slot* slots = static_cast<Slot*>(calloc(capacity, sizeof *slots));
  if (slots == nullptr) return false;
  for (size_t i = 0; i < capacity_; ++i) {
    if (slots_[i].name == nullptr) continue;
    size_t at = slots_[i].hash & (capacity - 1);
    while (slots[at].name != nullptr) at = (at + 1) & (capacity - 1);
    slots[at] = slots_[i];
  }
  free(slots_);
  slots_ = slots;
  capacity_ = capacity;
  return true;
}

long NameTable::first_line(const char* name, long line) {
  // At most half the slots are filled, so the probe below meets a free one: 16 slots hold 8 names,
  // and the ninth doubles them.
  if (2 * (used_ + 1) > capacity_ && !grow()) return -1;
  const uint64_t hash = hash_of(name);
  size_t at = hash & (capacity_ - 1);
  for (; slots_[at].name != nullptr; at = (at + 1) & (capacity_ - 1)) {
    if (slots_[at].hash == hash && same_folded(slots_[at].name, name)) return slots_[at].line;
  }
  char* copy = folded_copy(name);
  if (copy == nullptr) return -1;
  slots_[at] = {copy, hash, line};
  ++used_;
  return line;
}

}  // namespace inifile_tool
