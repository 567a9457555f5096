#include "platform/odbc_installer_as_owner.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>

#include "platform/child_process_posix.h"
#include "platform/odbc_installer_owner_child.h"
#include "platform/odbc_installer_wire.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

using Call = OwnerCall;

// What SQLInstallerError returns with a record.
constexpr std::int16_t kSqlSuccess = 0;

// How long one driver-manager call may take in the child. Long enough for
// any real call; an account's FIFO or stopped child costs the run this once.
#ifndef ZEPHRANE_DRIVER_MANAGER_DEADLINE_SECONDS
#define ZEPHRANE_DRIVER_MANAGER_DEADLINE_SECONDS 60
#endif
// How long all the calls of one run may take together, from the child's
// start. The account's files decide how many calls a run makes and how long
// each takes (every write rewrites the whole file): without this bound a
// home of stale data sources and padding could hold a root run for hours.
#ifndef ZEPHRANE_DRIVER_MANAGER_RUN_DEADLINE_SECONDS
#define ZEPHRANE_DRIVER_MANAGER_RUN_DEADLINE_SECONDS 300
#endif
#define ZEPHRANE_TEXT_OF(number) #number
#define ZEPHRANE_TEXT(number) ZEPHRANE_TEXT_OF(number)
constexpr int kCallDeadlineMs = ZEPHRANE_DRIVER_MANAGER_DEADLINE_SECONDS * 1000;
constexpr int kRunDeadlineSeconds = ZEPHRANE_DRIVER_MANAGER_RUN_DEADLINE_SECONDS;
static_assert(kRunDeadlineSeconds > 0 && kCallDeadlineMs > 0);

// The error record the calls answer once the child is gone, by why it went.
constexpr const char* kCallTookTooLong = "a driver-manager call took longer than " ZEPHRANE_TEXT(
    ZEPHRANE_DRIVER_MANAGER_DEADLINE_SECONDS) " seconds";
constexpr const char* kRunTookTooLong =
    "the driver manager's calls took longer than " ZEPHRANE_TEXT(
        ZEPHRANE_DRIVER_MANAGER_RUN_DEADLINE_SECONDS) " seconds in all";
constexpr const char* kChildEnded = "the process of the destination owner's calls ended";
constexpr const char* kNoChild = "no process could be started for the destination owner's calls";

timespec monotonic_now() {
  timespec now{};
  (void)::clock_gettime(CLOCK_MONOTONIC, &now);
  return now;
}

timespec in_milliseconds(long long milliseconds) {
  timespec then = monotonic_now();
  then.tv_sec += time_t(milliseconds / 1000);
  then.tv_nsec += long(milliseconds % 1000) * 1000000L;
  if (then.tv_nsec >= 1000000000L) {
    then.tv_sec += 1;
    then.tv_nsec -= 1000000000L;
  }
  return then;
}

// Milliseconds from now until `deadline`, 0 once it has passed.
long long milliseconds_until(const timespec& deadline) {
  const timespec now = monotonic_now();
  const long long left =
      (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000LL;
  return left > 0 ? left : 0;
}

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

}  // namespace

struct OwnerOdbcInstaller::Channel {
  UniqueFd socket;
  pid_t child = -1;
  Message request;
  Message reply;
  // The end of the run's time for all its calls, set when the child starts.
  timespec run_deadline{};
  // Why the child is gone, once it is: the error record every later call gets.
  const char* ended_because = nullptr;

  ~Channel() { end(); }

  void end() {
    socket.reset();
    if (child > 0) (void)wait_for_child(child);
    child = -1;
  }

  void kill_child(const char* because) {
    socket.reset();
    if (child > 0) kill_and_reap(child);
    child = -1;
    if (ended_because == nullptr) ended_because = because;
  }

  // Waits for the child's next packet and receives it into `into`, at most
  // the call's deadline and never past the run's. The child is killed when
  // either passes or the packet does not come.
  bool receive(char* into, std::size_t room, std::size_t& got) {
    const timespec call_deadline = in_milliseconds(kCallDeadlineMs);
    pollfd ready{socket.get(), POLLIN, 0};
    int polled;
    bool run_bounds;
    do {  // a signal does not restart the wait from the beginning
      const long long run_left = milliseconds_until(run_deadline);
      const long long call_left = milliseconds_until(call_deadline);
      run_bounds = run_left < call_left;
      polled = ::poll(&ready, 1, int(run_bounds ? run_left : call_left));
    } while (polled < 0 && errno == EINTR);
    if (polled == 0) {
      kill_child(run_bounds ? kRunTookTooLong : kCallTookTooLong);
      return false;
    }
    const ssize_t received = polled > 0 ? ::recv(socket.get(), into, room, 0) : -1;
    if (received <= 0) {
      kill_child(kChildEnded);
      return false;
    }
    got = std::size_t(received);
    return true;
  }

  // Sends the request and waits, within the deadlines, for its answer.
  bool exchange() {
    if (!socket.valid() || !request.ok()) return false;
    if (milliseconds_until(run_deadline) == 0) {
      kill_child(kRunTookTooLong);
      return false;
    }
    if (::send(socket.get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) {
      kill_child(kChildEnded);
      return false;
    }
    std::size_t got = 0;
    if (!receive(reply.data(), kMessageSize, got)) return false;
    reply.received(got);
    return true;
  }
};

OwnerOdbcInstaller::OwnerOdbcInstaller(const OdbcFiles& files, TreeOwner owner) : owner_(owner) {
  (void)files_.system_folder.assign(files.system_folder.view());
  (void)files_.user_folder.assign(files.user_folder.view());
  files_.for_destination = files.for_destination;
}

OwnerOdbcInstaller::~OwnerOdbcInstaller() = default;

// Once the child is gone, or could not be had, every call fails and the
// error record says why.
const char* OwnerOdbcInstaller::why_gone() const {
  if (!started_) return nullptr;
  if (channel_ == nullptr) return kNoChild;
  return channel_->socket.valid() ? nullptr : channel_->ended_because;
}

OwnerOdbcInstaller::Channel* OwnerOdbcInstaller::channel() {
  if (started_) return channel_ != nullptr && channel_->socket.valid() ? channel_.get() : nullptr;
  started_ = true;
  std::unique_ptr<Channel> made(new (std::nothrow) Channel);
  if (made == nullptr || !made->request.usable() || !made->reply.usable()) return nullptr;
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
  UniqueFd mine(ends[0]);
  UniqueFd theirs(ends[1]);
  const pid_t child = fork_child([&] { serve_installer_calls(theirs.get(), files_, owner_); });
  if (child < 0) return nullptr;
  made->socket = std::move(mine);
  made->child = child;
  made->run_deadline = in_milliseconds(kRunDeadlineSeconds * 1000LL);
  channel_ = std::move(made);
  return channel_.get();
}

// The child, started on the first call, with a request for `call` begun.
OwnerOdbcInstaller::Channel* OwnerOdbcInstaller::start(OwnerCall call) {
  Channel* c = channel();
  if (c == nullptr) return nullptr;
  c->request.clear();
  c->request.put(call);
  return c;
}

namespace {

// For the calls whose one result is a BOOL: the arguments in order, and
// true only when a whole answer says so.
template <typename... Arguments>
bool answered_true(OwnerOdbcInstaller::Channel* c, const Arguments&... arguments) {
  if (c == nullptr) return false;
  (c->request.put_argument(arguments), ...);
  return c->exchange() && c->reply.take<std::int32_t>() != 0 && c->reply.ok();
}

// The rest of an answer that fills an output area: a 32-bit number (the
// usage count, the error code), the text's length as the driver manager
// gave it, and the text. Nothing is filled unless the answer is whole.
bool take_filled_area(Message& reply, std::uint32_t* number, std::uint16_t* length, char* area,
                      std::size_t room) {
  const auto taken_number = reply.take<std::uint32_t>();
  const auto taken_length = reply.take<std::uint16_t>();
  const char* text = reply.take_string();
  if (!reply.ok()) return false;
  if (number != nullptr) *number = taken_number;
  if (length != nullptr) *length = taken_length;
  copy_into(area, room, text);
  return true;
}

}  // namespace

const void* OwnerOdbcInstaller::CFBundleGetBundleWithIdentifier(const char* identifier) {
  if (identifier == nullptr || std::strcmp(identifier, kOdbcInstallerBundleId) != 0) return nullptr;
  return answered_true(start(Call::load)) ? this : nullptr;
}

bool OwnerOdbcInstaller::SQLSetConfigMode(std::uint16_t mode) {
  return answered_true(start(Call::set_config_mode), mode);
}

bool OwnerOdbcInstaller::SQLInstallDriverEx(const char* driver_attributes, const char* path_in,
                                            char* path_out, std::uint16_t path_out_max,
                                            std::uint16_t* path_out_length, std::uint16_t request,
                                            std::uint32_t* usage_count) {
  if (driver_attributes == nullptr) return false;
  Channel* c = start(Call::install_driver_ex);
  if (c == nullptr) return false;
  c->request.put_text(driver_attributes, list_size(driver_attributes));
  c->request.put_string(path_in);
  c->request.put(path_out_max);
  c->request.put(request);
  c->request.put<std::uint8_t>(usage_count != nullptr);
  if (usage_count != nullptr) c->request.put(*usage_count);
  if (!c->exchange()) return false;
  const bool installed = c->reply.take<std::int32_t>() != 0;
  if (!take_filled_area(c->reply, usage_count, path_out_length, path_out, path_out_max)) {
    return false;
  }
  return installed;
}

std::int16_t OwnerOdbcInstaller::SQLInstallerError(std::uint16_t record, std::uint32_t* error_code,
                                                   char* message, std::uint16_t message_max,
                                                   std::uint16_t* message_length) {
  if (const char* why = why_gone(); why != nullptr) {
    if (error_code != nullptr) *error_code = ODBC_ERROR_GENERAL_ERR;
    copy_into(message, message_max, why);
    if (message_length != nullptr && message != nullptr) {
      *message_length = std::uint16_t(std::strlen(message));
    }
    return record == 1 ? kSqlSuccess : SQL_NO_DATA;
  }
  Channel* c = start(Call::installer_error);
  if (c == nullptr) return SQL_NO_DATA;
  c->request.put(record);
  c->request.put(message_max);
  if (!c->exchange()) return SQL_NO_DATA;
  const auto result = c->reply.take<std::int16_t>();
  if (!take_filled_area(c->reply, error_code, message_length, message, message_max)) {
    return SQL_NO_DATA;
  }
  return result;
}

bool OwnerOdbcInstaller::SQLWriteDSNToIni(const char* data_source, const char* driver) {
  return answered_true(start(Call::write_dsn_to_ini), data_source, driver);
}

// The answer is the count the driver manager gave, the area's size and as
// much of the area as one message holds; the rest of a large area (a long
// listing) follows in packets of its own. -1, as unixODBC answers a read
// that failed, when no whole answer came.
int OwnerOdbcInstaller::SQLGetPrivateProfileString(const char* section, const char* key,
                                                   const char* default_value, char* out,
                                                   int out_size, const char* file_name) {
  if (out == nullptr || out_size <= 0) return 0;
  Channel* c = start(Call::get_private_profile_string);
  if (c == nullptr) return -1;
  c->request.put_string(section);
  c->request.put_string(key);
  c->request.put_string(default_value);
  c->request.put<std::int32_t>(out_size);
  c->request.put_string(file_name);
  if (!c->exchange()) return -1;
  const auto placed = c->reply.take<std::int32_t>();
  const auto total = c->reply.take<std::uint32_t>();
  std::uint32_t size = 0;
  const char* area = c->reply.take_text(size);
  if (!c->reply.ok() || area == nullptr || total > std::uint32_t(out_size) || size > total) {
    c->kill_child(kChildEnded);
    return -1;
  }
  std::memcpy(out, area, size);
  for (std::size_t received = size; received < total;) {
    std::size_t got = 0;
    if (!c->receive(out + received, total - received, got)) return -1;
    received += got;
  }
  return placed;
}

bool OwnerOdbcInstaller::SQLWritePrivateProfileString(const char* section, const char* key,
                                                      const char* value, const char* file_name) {
  return answered_true(start(Call::write_private_profile_string), section, key, value, file_name);
}

bool OwnerOdbcInstaller::SQLRemoveDriver(const char* driver, bool remove_data_sources,
                                         std::uint32_t* usage_count) {
  if (driver == nullptr) return false;
  Channel* c = start(Call::remove_driver);
  if (c == nullptr) return false;
  c->request.put_string(driver);
  c->request.put<std::uint8_t>(remove_data_sources);
  if (!c->exchange()) return false;
  const bool removed = c->reply.take<std::int32_t>() != 0;
  const auto count = c->reply.take<std::uint32_t>();
  if (!c->reply.ok()) return false;
  if (usage_count != nullptr) *usage_count = count;
  return removed;
}

bool OwnerOdbcInstaller::SQLRemoveDSNFromIni(const char* data_source) {
  return data_source != nullptr && answered_true(start(Call::remove_dsn_from_ini), data_source);
}

}  // namespace platform

namespace platform {

namespace {

// A failure as the child sends it: the text's number, the path, errno.
void take_failure(Message& reply, StagingFailure& failure) {
  const auto doing = reply.take<std::uint8_t>();
  const char* path = reply.take_string();
  const auto error = reply.take<std::int32_t>();
  failure.doing = doing < std::size(kStagingTexts) ? kStagingTexts[doing] : kCannotStage;
  (void)failure.path.assign(path != nullptr ? path : "");
  failure.error = error;
}

// What a call that could not be made at all tells: the child working in
// `folder` is gone or stopped answering.
void child_gone(StagingFailure& failure, std::string_view doing, const PathBuf& folder) {
  failure.doing = doing;
  (void)failure.path.assign(folder.view());
  failure.error = ECHILD;
}

}  // namespace

bool OwnerStagedConfiguration::stage(StagingFailure& failure) {
  OwnerOdbcInstaller::Channel* c = installer_.start(OwnerCall::stage);
  if (c == nullptr || !c->exchange()) {
    child_gone(failure, kCannotStage, installer_.files_.user_folder);
    return false;
  }
  const bool staged_ok = c->reply.take<std::int32_t>() != 0;
  staged_ = c->reply.take<std::uint8_t>() != 0;
  take_failure(c->reply, failure);
  if (!c->reply.ok()) {
    child_gone(failure, kCannotStage, installer_.files_.user_folder);
    return false;
  }
  if (!staged_ok || !staged_) return staged_ok;

  c = installer_.start(OwnerCall::staged_files);
  if (c == nullptr || !c->exchange()) {
    child_gone(failure, kCannotStage, installer_.files_.user_folder);
    return false;
  }
  const auto count = c->reply.take<std::uint32_t>();
  count_ = 0;
  for (std::uint32_t i = 0; i < count && i < files_.size(); ++i) {
    const char* live = c->reply.take_string();
    files_[i].absent = c->reply.take<std::uint8_t>() != 0;
    files_[i].writable = c->reply.take<std::uint8_t>() != 0;
    if (live == nullptr || !files_[i].live.assign(live)) break;
    ++count_;
  }
  if (!c->reply.ok() || count_ != count) {
    child_gone(failure, kCannotStage, installer_.files_.user_folder);
    return false;
  }
  return true;
}

int OwnerStagedConfiguration::file_for(std::uint16_t mode, ConfigKind kind) const {
  OwnerOdbcInstaller::Channel* c = installer_.start(OwnerCall::staged_file_for);
  if (c == nullptr) return -1;
  c->request.put(mode);
  c->request.put(std::uint8_t(kind));
  if (!c->exchange()) return -1;
  const auto file = c->reply.take<std::int32_t>();
  return c->reply.ok() ? file : -1;
}

bool OwnerStagedConfiguration::lists_drivers() const {
  return answered_true(installer_.start(OwnerCall::staged_lists_drivers));
}

bool OwnerStagedConfiguration::read_section(std::size_t index, StagedCopy which,
                                            std::string_view name, IniSection& section,
                                            bool& found) {
  PathBuf wanted;
  if (!wanted.assign(name)) {
    errno = ENAMETOOLONG;
    return false;
  }
  IniSection taken;
  bool found_now = false;
  // Page after page until every key of the section has come; a page that
  // brings none while keys are missing would never end.
  for (std::uint32_t total = 1; taken.keys.size() < total;) {
    OwnerOdbcInstaller::Channel* c = installer_.start(OwnerCall::staged_read_section);
    if (c == nullptr) {
      errno = ECHILD;
      return false;
    }
    c->request.put(std::uint32_t(index));
    c->request.put(std::uint8_t(which));
    c->request.put_string(wanted.c_str());
    c->request.put(std::uint32_t(taken.keys.size()));
    if (!c->exchange()) {
      errno = ECHILD;
      return false;
    }
    const bool read = c->reply.take<std::int32_t>() != 0;
    const auto error = c->reply.take<std::int32_t>();
    found_now = c->reply.take<std::uint8_t>() != 0;
    total = c->reply.take<std::uint32_t>();
    const char* section_name = c->reply.take_string();
    const auto sent = c->reply.take<std::uint32_t>();
    if (section_name != nullptr) taken.name = section_name;
    for (std::uint32_t k = 0; c->reply.ok() && k < sent; ++k) {
      const char* key = c->reply.take_string();
      const char* value = c->reply.take_string();
      if (key != nullptr && value != nullptr) taken.keys.push_back(IniKey{key, value});
    }
    if (!c->reply.ok() || (sent == 0 && taken.keys.size() < total)) {
      errno = EMSGSIZE;
      return false;
    }
    if (!read) {
      errno = error;
      return false;
    }
    if (!found_now) break;
  }
  found = found_now;
  if (found) section = std::move(taken);
  return true;
}

bool OwnerStagedConfiguration::unchanged(std::size_t index, bool& same) {
  OwnerOdbcInstaller::Channel* c = installer_.start(OwnerCall::staged_unchanged);
  if (c == nullptr) {
    errno = ECHILD;
    return false;
  }
  c->request.put(std::uint32_t(index));
  if (!c->exchange()) {
    errno = ECHILD;
    return false;
  }
  const bool read = c->reply.take<std::int32_t>() != 0;
  const auto error = c->reply.take<std::int32_t>();
  const bool answer = c->reply.take<std::uint8_t>() != 0;
  if (!c->reply.ok() || !read) {
    errno = c->reply.ok() ? error : ECHILD;
    return false;
  }
  same = answer;
  return true;
}

bool OwnerStagedConfiguration::only_staged_files(StagingFailure& failure) {
  OwnerOdbcInstaller::Channel* c = installer_.start(OwnerCall::staged_only_staged_files);
  if (c == nullptr || !c->exchange()) {
    child_gone(failure, kStrayFile, installer_.files_.user_folder);
    return false;
  }
  const bool only = c->reply.take<std::int32_t>() != 0;
  take_failure(c->reply, failure);
  if (!c->reply.ok()) {
    child_gone(failure, kStrayFile, installer_.files_.user_folder);
    return false;
  }
  return only;
}

// One change a message, then the commit in one call of the writer: however
// many changes a file gets, it is still one replacement of it.
int OwnerStagedConfiguration::commit(std::size_t index, std::span<IniKeyChange> changes) {
  if (changes.empty()) return 0;
  OwnerOdbcInstaller::Channel* c = installer_.start(OwnerCall::staged_commit_begin);
  if (c == nullptr) return ECHILD;
  c->request.put(std::uint32_t(index));
  if (!c->exchange() || c->reply.take<std::int32_t>() == 0) return ECHILD;
  for (const IniKeyChange& change : changes) {
    c = installer_.start(OwnerCall::staged_commit_change);
    if (c == nullptr) return ECHILD;
    for (const char* text : {change.section_name, change.key_name, change.new_value}) {
      c->request.put<std::uint8_t>(text != nullptr);
      c->request.put_string(text != nullptr ? text : "");
    }
    if (!c->exchange() || c->reply.take<std::int32_t>() == 0) return ECHILD;
  }
  c = installer_.start(OwnerCall::staged_commit_end);
  if (c == nullptr || !c->exchange()) return ECHILD;
  const auto error = c->reply.take<std::int32_t>();
  return c->reply.ok() ? error : ECHILD;
}

void OwnerStagedConfiguration::finish() {
  if (!staged_) return;
  (void)answered_true(installer_.start(OwnerCall::staged_finish));
}

}  // namespace platform
