#include "platform/odbc_installer_owner_child.h"

#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "platform/child_process_posix.h"
#include "platform/odbc_installer_loaded.h"
#include "platform/odbc_installer_wire.h"

namespace platform {

namespace {

void answer_install_driver_ex(LoadedOdbcInstaller& odbc, Message& in, Message& out) {
  std::uint32_t size = 0;
  const char* attributes = in.take_text(size);
  const char* path_in = in.take_string();
  const auto path_out_max = in.take<std::uint16_t>();
  const auto request = in.take<std::uint16_t>();
  const bool wants_count = in.take<std::uint8_t>() != 0;
  // The count as the run set it: a driver manager may read it.
  std::uint32_t count = wants_count ? in.take<std::uint32_t>() : 0;
  char path_out[4096] = {};
  const std::uint16_t room = path_out_max < sizeof path_out ? path_out_max : sizeof path_out;
  std::uint16_t length = 0;
  const bool installed = in.ok() && attributes != nullptr && size >= 2 &&
                         attributes[size - 1] == '\0' && attributes[size - 2] == '\0' &&
                         odbc.SQLInstallDriverEx(attributes, path_in, path_out, room, &length,
                                                 request, wants_count ? &count : nullptr);
  out.put<std::int32_t>(installed);
  out.put(count);
  out.put(length);
  out.put_string(path_out);
}

void answer_installer_error(LoadedOdbcInstaller& odbc, Message& in, Message& out) {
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
}

// What of an answer follows it in packets of its own: the part of a large
// output area that one message does not hold.
struct AnswerTail {
  std::unique_ptr<char[]> area;
  std::size_t from = 0;
  std::size_t size = 0;
};
AnswerTail pending_tail;

void answer_get_private_profile_string(LoadedOdbcInstaller& odbc, Message& in, Message& out) {
  const char* section = in.take_string();
  const char* key = in.take_string();
  const char* default_value = in.take_string();
  const auto out_size = in.take<std::int32_t>();
  const char* file_name = in.take_string();
  const int room = out_size > 0 && out_size < kLargestProfileArea ? out_size : kLargestProfileArea;
  std::unique_ptr<char[]> area(new (std::nothrow) char[std::size_t(room)]());
  const int placed = in.ok() && area != nullptr
                         ? odbc.SQLGetPrivateProfileString(section, key, default_value, area.get(),
                                                           room, file_name)
                         : -1;
  const std::size_t size = area != nullptr ? std::size_t(room) : 0;
  // The count, the size and the text's own size go first.
  constexpr std::size_t kHeader = 3 * sizeof(std::uint32_t);
  const std::size_t first = size < kMessageSize - kHeader ? size : kMessageSize - kHeader;
  out.put<std::int32_t>(placed);
  out.put<std::uint32_t>(std::uint32_t(size));
  out.put_text(area != nullptr ? area.get() : "", first);
  if (first < size) pending_tail = {std::move(area), first, size};
}

// Sends what an answer left to follow it, one message's worth at a time.
bool send_tail(int socket) {
  AnswerTail tail = std::move(pending_tail);
  pending_tail = {};
  for (std::size_t at = tail.from; at < tail.size;) {
    const std::size_t part = tail.size - at < kMessageSize ? tail.size - at : kMessageSize;
    if (::send(socket, tail.area.get() + at, part, MSG_NOSIGNAL) < 0) return false;
    at += part;
  }
  return true;
}

void answer_write_dsn_to_ini(LoadedOdbcInstaller& odbc, Message& in, Message& out) {
  const char* data_source = in.take_string();
  const char* driver = in.take_string();
  out.put<std::int32_t>(in.ok() && odbc.SQLWriteDSNToIni(data_source, driver));
}

void answer_write_private_profile_string(LoadedOdbcInstaller& odbc, Message& in, Message& out) {
  const char* section = in.take_string();
  const char* key = in.take_string();
  const char* value = in.take_string();
  const char* file_name = in.take_string();
  out.put<std::int32_t>(in.ok() &&
                        odbc.SQLWritePrivateProfileString(section, key, value, file_name));
}

void answer_remove_driver(LoadedOdbcInstaller& odbc, Message& in, Message& out) {
  const char* driver = in.take_string();
  const bool remove_data_sources = in.take<std::uint8_t>() != 0;
  std::uint32_t count = 0;
  out.put<std::int32_t>(in.ok() && driver != nullptr &&
                        odbc.SQLRemoveDriver(driver, remove_data_sources, &count));
  out.put(count);
}

void answer_remove_dsn_from_ini(LoadedOdbcInstaller& odbc, Message& in, Message& out) {
  const char* data_source = in.take_string();
  out.put<std::int32_t>(in.ok() && data_source != nullptr && odbc.SQLRemoveDSNFromIni(data_source));
}

void answer_load(LoadedOdbcInstaller& odbc, Message&, Message& out) {
  out.put<std::int32_t>(odbc.CFBundleGetBundleWithIdentifier(kOdbcInstallerBundleId) != nullptr);
}

void answer_set_config_mode(LoadedOdbcInstaller& odbc, Message& in, Message& out) {
  out.put<std::int32_t>(odbc.SQLSetConfigMode(in.take<std::uint16_t>()));
}

using Answer = void (*)(LoadedOdbcInstaller&, Message&, Message&);

// Indexed by OwnerCall, in its order.
constexpr Answer kAnswers[] = {
    answer_load,
    answer_set_config_mode,
    answer_install_driver_ex,
    answer_installer_error,
    answer_write_dsn_to_ini,
    answer_get_private_profile_string,
    answer_write_private_profile_string,
    answer_remove_driver,
    answer_remove_dsn_from_ini,
};
static_assert(std::size(kAnswers) == std::size_t(OwnerCall::remove_dsn_from_ini) + 1,
              "every call the child serves has its answer");

// An unknown call gets an empty answer, which the run takes for a failure.
void answer(LoadedOdbcInstaller& odbc, Message& in, Message& out) {
  out.clear();
  const auto call = std::size_t(in.take<OwnerCall>());
  if (call < std::size(kAnswers)) kAnswers[call](odbc, in, out);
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

}  // namespace

void serve_installer_calls(int socket, const OdbcFiles& files, TreeOwner owner) {
  ::signal(SIGPIPE, SIG_DFL);
  if (!standard_streams_to_dev_null()) give_up();
  if (socket > STDERR_FILENO + 1) (void)::close_range(STDERR_FILENO + 1, unsigned(socket) - 1, 0);
  (void)::close_range(unsigned(socket) + 1, UINT_MAX, 0);
  if (!become(owner)) give_up();
  LoadedOdbcInstaller odbc(files);
  Message in, out;
  if (!in.usable() || !out.usable()) give_up();
  for (;;) {
    const ssize_t got = ::recv(socket, in.data(), kMessageSize, 0);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      _exit(0);
    }
    in.received(std::size_t(got));
    answer(odbc, in, out);
    if (::send(socket, out.data(), out.size(), MSG_NOSIGNAL) < 0 || !send_tail(socket)) _exit(0);
  }
}

}  // namespace platform
