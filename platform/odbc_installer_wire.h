// The messages between a run and the child that makes its driver-manager
// calls as a tree's owner (odbc_installer_as_owner.h): one request, one
// answer, each one SOCK_SEQPACKET packet of at most kMessageSize bytes.
//
// A request is the call's number and then its arguments in order; an
// answer is the call's result and then its outputs. Numbers travel as their
// bytes, texts as a 32-bit size and that many bytes. Both ends are this
// program, so no byte order or version is carried.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

namespace platform {

// The calls the child serves; each has its answer in the child's table, in
// this order.
enum class OwnerCall : std::uint8_t {
  load,
  set_config_mode,
  install_driver_ex,
  installer_error,
  write_dsn_to_ini,
  get_private_profile_string,
  write_private_profile_string,
  remove_driver,
  remove_dsn_from_ini,
  // The staged configuration (staged_configuration.h), made and committed
  // in the child, as the tree's owner.
  stage,
  staged_files,
  staged_file_for,
  staged_lists_drivers,
  staged_read_section,
  staged_unchanged,
  staged_only_staged_files,
  staged_commit_begin,
  staged_commit_change,
  staged_commit_end,
  staged_finish,
};

// One request or answer: room for the largest, a list of data-source names.
inline constexpr std::size_t kMessageSize = 48 * 1024;
// The size a text is sent with when there is none (a null pointer).
inline constexpr std::uint32_t kNoText = UINT32_MAX;

// Bytes put and taken in order; a put that does not fit, or a take past the
// end, fails the whole message rather than cutting it.
class Message {
 public:
  Message() : bytes_(new (std::nothrow) char[kMessageSize]) {}
  [[nodiscard]] bool usable() const { return bytes_ != nullptr; }
  void clear() { used_ = 0, taken_ = 0, ok_ = usable(); }
  [[nodiscard]] bool ok() const { return ok_; }
  char* data() { return bytes_.get(); }
  std::size_t size() const { return used_; }
  // What can still be put: an answer sent in pages checks it before each
  // piece.
  std::size_t room() const { return ok_ ? kMessageSize - used_ : 0; }
  void received(std::size_t size) { used_ = size, taken_ = 0, ok_ = usable(); }

  template <typename T>
  void put(const T& value) {
    put_bytes(&value, sizeof value);
  }
  // A text of `size` bytes, NULs allowed, or none at all.
  void put_text(const char* text, std::size_t size) {
    const std::uint32_t length = text == nullptr ? kNoText : std::uint32_t(size);
    put(length);
    if (text != nullptr) put_bytes(text, size);
  }
  void put_string(const char* text) { put_text(text, text == nullptr ? 0 : std::strlen(text) + 1); }
  // An argument of a call: a string as put_string puts it, a number as put.
  void put_argument(const char* text) { put_string(text); }
  template <typename T>
  requires std::is_arithmetic_v<T>
  void put_argument(const T& value) { put(value); }

  template <typename T>
  T take() {
    T value{};
    take_bytes(&value, sizeof value);
    return value;
  }
  // A text as put; null when none was. It points into the message.
  const char* take_text(std::uint32_t& size) {
    size = take<std::uint32_t>();
    if (size == kNoText || !ok_) return nullptr;
    if (size > used_ - taken_) {
      ok_ = false;
      return nullptr;
    }
    const char* text = bytes_.get() + taken_;
    taken_ += size;
    return text;
  }
  // A NUL-ended string as put_string put it.
  const char* take_string() {
    std::uint32_t size = 0;
    const char* text = take_text(size);
    if (text != nullptr && (size == 0 || text[size - 1] != '\0')) ok_ = false;
    return ok_ ? text : nullptr;
  }

 private:
  void put_bytes(const void* from, std::size_t size) {
    if (!ok_ || size > kMessageSize - used_) {
      ok_ = false;
      return;
    }
    std::memcpy(bytes_.get() + used_, from, size);
    used_ += size;
  }
  void take_bytes(void* into, std::size_t size) {
    if (!ok_ || size > used_ - taken_) {
      ok_ = false;
      return;
    }
    std::memcpy(into, bytes_.get() + taken_, size);
    taken_ += size;
  }

  std::unique_ptr<char[]> bytes_;
  std::size_t used_ = 0;
  std::size_t taken_ = 0;
  bool ok_ = true;
};

}  // namespace platform
