// A descriptor from the migration host, given back to it at the end of its
// scope.
#pragma once

#include <utility>

#include "platform/migration_host.h"

namespace migration {

class HostFd {
 public:
  HostFd(platform::MigrationHost& host, int fd) : host_(&host), fd_(fd) {}
  HostFd(HostFd&& other) noexcept : host_(other.host_), fd_(std::exchange(other.fd_, -1)) {}
  HostFd(const HostFd&) = delete;
  HostFd& operator=(const HostFd&) = delete;
  HostFd& operator=(HostFd&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) host_->close(fd_);
      host_ = other.host_;
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~HostFd() {
    if (fd_ >= 0) host_->close(fd_);
  }
  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  [[nodiscard]] int get() const { return fd_; }

 private:
  platform::MigrationHost* host_;
  int fd_;
};

}  // namespace migration
