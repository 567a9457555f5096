// A move-only owner of one file descriptor: it closes what it holds when it
// goes out of scope, so no path through a function leaks a descriptor.
//
// A descriptor that the kernel handed out is closed with close(2). One that
// an interface handed out (the migration host's, which a fake may invent) is
// given back to that interface: the owner is then made with its closer.
#pragma once

#include <unistd.h>

#include <utility>

namespace platform {

class FdCloser {
 public:
  virtual ~FdCloser() = default;
  virtual void close(int fd) = 0;
};

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(FdCloser& closer, int fd) : closer_(&closer), fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : closer_(other.closer_), fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      closer_ = other.closer_;
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  [[nodiscard]] bool valid() const { return fd_ >= 0; }
  [[nodiscard]] int get() const { return fd_; }

  // Gives up ownership without closing.
  [[nodiscard]] int release() { return std::exchange(fd_, -1); }

  // Closes what is held and holds `fd`, which the same closer handed out.
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      if (closer_ != nullptr) {
        closer_->close(fd_);
      } else {
        (void)::close(fd_);
      }
    }
    fd_ = fd;
  }

 private:
  FdCloser* closer_ = nullptr;
  int fd_ = -1;
};

}  // namespace platform
