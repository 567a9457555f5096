#include "platform/odbc_installer_as_owner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/child_process_posix.h"
#include "platform/odbc_installer_loaded.h"
#include "platform/unique_fd.h"

namespace platform {

enum class OwnerOdbcInstaller::Call : std::uint8_t {
  load,
  set_config_mode,
  install_driver_ex,
  installer_error,
  write_dsn_to_ini,
  get_private_profile_string,
  write_private_profile_string,
};

namespace {

using Call = OwnerOdbcInstaller::Call;

// How long one driver-manager call may take in the child. Long enough for
// any real call; an account's FIFO or stopped child costs the run this once.
#ifndef ZEPHRANE_DRIVER_MANAGER_DEADLINE_SECONDS
#define ZEPHRANE_DRIVER_MANAGER_DEADLINE_SECONDS 60
#endif
constexpr int kCallDeadlineMs = ZEPHRANE_DRIVER_MANAGER_DEADLINE_SECONDS * 1000;

// One request or answer: room for the largest, a list of data-source names.
constexpr std::size_t kMessageSize = 48 * 1024;
constexpr std::int16_t kSqlNoData = 100;
constexpr std::uint32_t kNoText = UINT32_MAX;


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

// Copies a NUL-ended text into `room` bytes, cutting it short if it must:
// the API's own output areas are bounded the same way.
void copy_into(char* into, std::size_t room, const char* from) {
  if (into == nullptr || room == 0 || from == nullptr) return;
  std::size_t size = std::strlen(from);
  if (size >= room) size = room - 1;
  std::memcpy(into, from, size);
  into[size] = '\0';
}

// An attribute list: NUL-ended entries ended by an empty one.
std::size_t list_size(const char* list) {
  std::size_t size = 0;
  while (list[size] != '\0' || list[size + 1] != '\0') ++size;
  return size + 2;
}

// --- The child -------------------------------------------------------------

void answer(LoadedOdbcInstaller& odbc, Message& in, Message& out) {
  out.clear();
  switch (in.take<Call>()) {
    case Call::load:
      out.put<std::int32_t>(odbc.CFBundleGetBundleWithIdentifier(kOdbcInstallerBundleId) != nullptr);
      return;
    case Call::set_config_mode:
      out.put<std::int32_t>(odbc.SQLSetConfigMode(in.take<std::uint16_t>()));
      return;
    case Call::install_driver_ex: {
      std::uint32_t size = 0;
      const char* attributes = in.take_text(size);
      const char* path_in = in.take_string();
      const auto path_out_max = in.take<std::uint16_t>();
      const auto request = in.take<std::uint16_t>();
      const bool wants_count = in.take<std::uint8_t>() != 0;
      char path_out[4096] = {};
      const std::uint16_t room = path_out_max < sizeof path_out ? path_out_max : sizeof path_out;
      std::uint16_t length = 0;
      std::uint32_t count = 0;
      const bool installed =
          in.ok() && attributes != nullptr && size >= 2 && attributes[size - 1] == '\0' &&
          attributes[size - 2] == '\0' &&
          odbc.SQLInstallDriverEx(attributes, path_in, path_out, room, &length, request,
                                  wants_count ? &count : nullptr);
      out.put<std::int32_t>(installed);
      out.put(count);
      out.put(length);
      out.put_string(path_out);
      return;
    }
    case Call::installer_error: {
      const auto record = in.take<std::uint16_t>();
      const auto message_max = in.take<std::uint16_t>();
      char message[1024] = {};
      const std::uint16_t room = message_max < sizeof message ? message_max : sizeof message;
      std::uint32_t code = 0;
      std::uint16_t length = 0;
      const std::int16_t result = odbc.SQLInstallerError(record, &code, message, room, &length);
      message[sizeof message - 1] = '\0';
      out.put(result);
      out.put(code);
      out.put(length);
      out.put_string(message);
      return;
    }
    case Call::write_dsn_to_ini: {
      const char* data_source = in.take_string();
      const char* driver = in.take_string();
      out.put<std::int32_t>(in.ok() && odbc.SQLWriteDSNToIni(data_source, driver));
      return;
    }
    case Call::get_private_profile_string: {
      const char* section = in.take_string();
      const char* key = in.take_string();
      const char* default_value = in.take_string();
      const auto out_size = in.take<std::int32_t>();
      const char* file_name = in.take_string();
      static char area[32 * 1024];
      const int room = out_size > 0 && out_size < int(sizeof area) ? out_size : int(sizeof area);
      std::memset(area, 0, sizeof area);
      const int placed = in.ok() ? odbc.SQLGetPrivateProfileString(section, key, default_value,
                                                                   area, room, file_name)
                                 : 0;
      out.put<std::int32_t>(placed);
      out.put_text(area, std::size_t(room));
      return;
    }
    case Call::write_private_profile_string: {
      const char* section = in.take_string();
      const char* key = in.take_string();
      const char* value = in.take_string();
      const char* file_name = in.take_string();
      out.put<std::int32_t>(in.ok() &&
                            odbc.SQLWritePrivateProfileString(section, key, value, file_name));
      return;
    }
  }
  out.clear();
}

bool become(TreeOwner owner) {
  const passwd* account = ::getpwuid(owner.uid);
  if (!take_account_ids(account != nullptr ? account->pw_name : nullptr, owner.uid, owner.gid)) {
    return false;
  }
  // A driver manager that falls back to a file in HOME finds the owner's.
  if (account != nullptr && account->pw_dir != nullptr) ::setenv("HOME", account->pw_dir, 1);
  return true;
}

[[noreturn]] void serve(int socket, const OdbcFiles& files, TreeOwner owner) {
  ::signal(SIGPIPE, SIG_DFL);
  if (!standard_streams_to_dev_null()) _exit(255);
  if (socket > STDERR_FILENO + 1) (void)::close_range(STDERR_FILENO + 1, unsigned(socket) - 1, 0);
  (void)::close_range(unsigned(socket) + 1, UINT_MAX, 0);
  if (!become(owner)) _exit(255);
  LoadedOdbcInstaller odbc(files);
  Message in, out;
  if (!in.usable() || !out.usable()) _exit(255);
  for (;;) {
    const ssize_t got = ::recv(socket, in.data(), kMessageSize, 0);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      _exit(0);
    }
    in.received(std::size_t(got));
    answer(odbc, in, out);
    if (::send(socket, out.data(), out.size(), MSG_NOSIGNAL) < 0) _exit(0);
  }
}

}  // namespace

// --- The parent ------------------------------------------------------------

struct OwnerOdbcInstaller::Channel {
  UniqueFd socket;
  pid_t child = -1;
  Message request;
  Message reply;

  ~Channel() { end(); }

  void end() {
    socket.reset();
    if (child > 0) {
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
      child = -1;
    }
  }

  void kill_child() {
    if (child > 0) (void)::kill(child, SIGKILL);
    end();
  }

  // Sends the request and waits, at most the deadline, for its answer.
  bool exchange() {
    if (!socket.valid() || !request.ok()) return false;
    if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) {
      kill_child();
      return false;
    }
    pollfd ready{socket.get(), POLLIN, 0};
    int polled;
    while ((polled = ::poll(&ready, 1, kCallDeadlineMs)) < 0 && errno == EINTR) {
    }
    const ssize_t got = polled > 0 ? ::recv(socket.get(), reply.data(), kMessageSize, 0) : -1;
    if (got <= 0) {
      kill_child();
      return false;
    }
    reply.received(std::size_t(got));
    return true;
  }
};

OwnerOdbcInstaller::OwnerOdbcInstaller(const OdbcFiles& files, TreeOwner owner) : owner_(owner) {
  (void)files_.system_folder.assign(files.system_folder.view());
  (void)files_.user_folder.assign(files.user_folder.view());
  files_.for_destination = files.for_destination;
}

OwnerOdbcInstaller::~OwnerOdbcInstaller() = default;

OwnerOdbcInstaller::Channel* OwnerOdbcInstaller::channel() {
  if (started_) return channel_ != nullptr && channel_->socket.valid() ? channel_.get() : nullptr;
  started_ = true;
  std::unique_ptr<Channel> made(new (std::nothrow) Channel);
  if (made == nullptr || !made->request.usable() || !made->reply.usable()) return nullptr;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
  UniqueFd mine(ends[0]);
  UniqueFd theirs(ends[1]);
  const pid_t child = ::fork();
  if (child < 0) return nullptr;
  if (child == 0) serve(theirs.get(), files_, owner_);
  made->socket = std::move(mine);
  made->child = child;
  channel_ = std::move(made);
  return channel_.get();
}

// The child, started on the first call, with a request for `call` begun.
OwnerOdbcInstaller::Channel* OwnerOdbcInstaller::start(Call call) {
  Channel* c = channel();
  if (c == nullptr) return nullptr;
  c->request.clear();
  c->request.put(call);
  return c;
}

const void* OwnerOdbcInstaller::CFBundleGetBundleWithIdentifier(const char* identifier) {
  if (identifier == nullptr || std::strcmp(identifier, kOdbcInstallerBundleId) != 0) return nullptr;
  Channel* c = start(Call::load);
  if (c == nullptr) return nullptr;
  if (!c->exchange() || c->reply.take<std::int32_t>() == 0 || !c->reply.ok()) return nullptr;
  return this;
}

bool OwnerOdbcInstaller::SQLSetConfigMode(std::uint16_t mode) {
  Channel* c = start(Call::set_config_mode);
  if (c == nullptr) return false;
  c->request.put(mode);
  return c->exchange() && c->reply.take<std::int32_t>() != 0 && c->reply.ok();
}

bool OwnerOdbcInstaller::SQLInstallDriverEx(const char* driver_attributes, const char* path_in,
                                            char* path_out, std::uint16_t path_out_max,
                                            std::uint16_t* path_out_length,
                                            std::uint16_t request, std::uint32_t* usage_count) {
  if (driver_attributes == nullptr) return false;
  Channel* c = start(Call::install_driver_ex);
  if (c == nullptr) return false;
  c->request.put_text(driver_attributes, list_size(driver_attributes));
  c->request.put_string(path_in);
  c->request.put(path_out_max);
  c->request.put(request);
  c->request.put<std::uint8_t>(usage_count != nullptr);
  if (!c->exchange()) return false;
  const bool installed = c->reply.take<std::int32_t>() != 0;
  const auto count = c->reply.take<std::uint32_t>();
  const auto length = c->reply.take<std::uint16_t>();
  const char* out = c->reply.take_string();
  if (!c->reply.ok()) return false;
  if (usage_count != nullptr) *usage_count = count;
  if (path_out_length != nullptr) *path_out_length = length;
  copy_into(path_out, path_out_max, out);
  return installed;
}

std::int16_t OwnerOdbcInstaller::SQLInstallerError(std::uint16_t record,
                                                   std::uint32_t* error_code, char* message,
                                                   std::uint16_t message_max,
                                                   std::uint16_t* message_length) {
  Channel* c = start(Call::installer_error);
  if (c == nullptr) return kSqlNoData;
  c->request.put(record);
  c->request.put(message_max);
  if (!c->exchange()) return kSqlNoData;
  const auto result = c->reply.take<std::int16_t>();
  const auto code = c->reply.take<std::uint32_t>();
  const auto length = c->reply.take<std::uint16_t>();
  const char* text = c->reply.take_string();
  if (!c->reply.ok()) return kSqlNoData;
  if (error_code != nullptr) *error_code = code;
  if (message_length != nullptr) *message_length = length;
  copy_into(message, message_max, text);
  return result;
}

bool OwnerOdbcInstaller::SQLWriteDSNToIni(const char* data_source, const char* driver) {
  Channel* c = start(Call::write_dsn_to_ini);
  if (c == nullptr) return false;
  c->request.put_string(data_source);
  c->request.put_string(driver);
  return c->exchange() && c->reply.take<std::int32_t>() != 0 && c->reply.ok();
}

int OwnerOdbcInstaller::SQLGetPrivateProfileString(const char* section, const char* key,
                                                   const char* default_value, char* out,
                                                   int out_size, const char* file_name) {
  if (out == nullptr || out_size <= 0) return 0;
  Channel* c = start(Call::get_private_profile_string);
  if (c == nullptr) return 0;
  c->request.put_string(section);
  c->request.put_string(key);
  c->request.put_string(default_value);
  c->request.put<std::int32_t>(out_size);
  c->request.put_string(file_name);
  if (!c->exchange()) return 0;
  const auto placed = c->reply.take<std::int32_t>();
  std::uint32_t size = 0;
  const char* area = c->reply.take_text(size);
  if (!c->reply.ok() || area == nullptr) return 0;
  const std::size_t copied = size < std::size_t(out_size) ? size : std::size_t(out_size);
  std::memcpy(out, area, copied);
  return placed;
}

bool OwnerOdbcInstaller::SQLWritePrivateProfileString(const char* section, const char* key,
                                                      const char* value,
                                                      const char* file_name) {
  Channel* c = start(Call::write_private_profile_string);
  if (c == nullptr) return false;
  c->request.put_string(section);
  c->request.put_string(key);
  c->request.put_string(value);
  c->request.put_string(file_name);
  return c->exchange() && c->reply.take<std::int32_t>() != 0 && c->reply.ok();
}

}  // namespace platform
