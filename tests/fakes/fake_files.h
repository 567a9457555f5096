/*
 * Stands in for the file system by recording each chmod in call order and answering success,
 * without touching the disk.
 */
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace fakes {

class FakeFiles final : public platform::FileSystem {
 public:
  struct Chmod {
    std::string path;
    mode_t mode;
    bool operator==(const Chmod&) const = default;
  };
  int chmod(const char* path, mode_t mode) override {
    chmods.push_back({path, mode});
    return 0;
  }
  std::vector<Chmod> chmods;
};

}  // namespace fakes
