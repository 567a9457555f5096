// The names lint has seen, each with the line it first stood on, compared
// with ASCII case ignored as the reader compares them. A plain open-addressing
// table over malloc'd memory: the tool links no C++ runtime, which would
// cost more to load than a small file costs to change.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace inifile_tool {

class NameTable {
 public:
  NameTable() = default;
  ~NameTable();
  NameTable(const NameTable&) = delete;
  NameTable& operator=(const NameTable&) = delete;

  // The line `name` first stood on, after recording it at `line` when it is
  // new; -1 when no memory is left to record it.
  [[nodiscard]] long first_line(const char* name, long line);
  void clear();

 private:
  struct Slot {
    char* name;  // folded to lower case; NULL for a free slot
    uint64_t hash;
    long line;
  };
  [[nodiscard]] bool grow();

  static constexpr size_t kFirstCapacity = 16;

  Slot* slots_ = nullptr;
  size_t capacity_ = 0;  // a power of two
  size_t used_ = 0;
};

}  // namespace inifile_tool
