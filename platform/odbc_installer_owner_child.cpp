/*
 * Answers installer and staging requests that arrive as messages on a socket, in a process that
 * first gives up its descriptors and takes the owner's ids. serve_installer_calls receives a
 * message, answer looks its call number up in kAnswers, and the chosen function takes its
 * arguments in wire order, makes the call and puts the results in a fixed order. Three pieces of
 * state outlive a message: the staged configuration, the changes gathered for a commit, and the
 * rest of a profile area too large for one answer. A commit therefore needs begin, its changes and
 * end in that order, and a rest is sent before the next request is read.
 */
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
#include <string>
#include <vector>

#include "platform/child_process_posix.h"
#include "platform/odbc_installer_loaded.h"
#include "platform/odbc_installer_wire.h"
#include "platform/staged_configuration_posix.h"

namespace platform {

namespace {

// The call is made only if the message decoded and the attribute list is whole. Otherwise the same
// four fields still go out, with installed as 0, so the reader needs one layout only.
void answer_install_driver_ex(LoadedOdbcInstaller& odbc, Message& in, Message& out) {
  std::uint32_t size = 0;
  const char* attributes = in.take_text(size);
  const char* path_in = in.take_string();
  const auto path_out_max = in.take<std::uint16_t>();
  const auto request = in.take<std::uint16_t>();
  // The count is in the message only when this flag is set, so taking it regardless would read
  // past the fields that were sent.
  const bool wants_count = in.take<std::uint8_t>() != 0;
  // The count as the run set it: a driver manager may read it.
  std::uint32_t count = wants_count ? in.take<std::uint32_t>() : 0;
  char path_out[4096] = {};
  // The caller's limit is kept so that the driver manager cuts the path where the caller expects,
  // but never beyond the local array: 260 stays 260, while 5000 becomes 4096.
  const std::uint16_t room = path_out_max < sizeof path_out ? path_out_max : sizeof path_out;
  std::uint16_t length = 0;
  // The attributes are a list of NUL-terminated strings closed by an empty one, as in
  // "A\0B=1\0\0". The size is tested before the last two bytes are looked at, and without both
  // NULs the driver manager could read on past the message.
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
  // put_string needs a terminator, and this one holds even if the driver manager fills the whole
  // array.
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
  // Offset of the first byte not yet sent; `size` is the length of the whole area, not of the
  // rest.
  std::size_t from = 0;
  std::size_t size = 0;
};
// Set by answer_get_private_profile_string and emptied by send_tail; with from and size both 0
// there is nothing to follow.
AnswerTail pending_tail;

// Returns the whole output area rather than a string, so that a list of names with NULs between
// them arrives complete.
void answer_get_private_profile_string(LoadedOdbcInstaller& odbc, Message& in, Message& out) {
  const char* section = in.take_string();
  const char* key = in.take_string();
  const char* default_value = in.take_string();
  const auto out_size = in.take<std::int32_t>();
  const char* file_name = in.take_string();
  // A size of zero, a negative one and one above the limit all become kLargestProfileArea.
  const int room = out_size > 0 && out_size < kLargestProfileArea ? out_size : kLargestProfileArea;
  // The area is zeroed because all of it is sent, including what the driver manager leaves
  // unwritten. If the allocation fails, the answer carries -1 and a size of 0.
  std::unique_ptr<char[]> area(new (std::nothrow) char[std::size_t(room)]());
  const int placed = in.ok() && area != nullptr
                         ? odbc.SQLGetPrivateProfileString(section, key, default_value, area.get(),
                                                           room, file_name)
                         : -1;
  const std::size_t size = area != nullptr ? std::size_t(room) : 0;
  // The count, the size and the text's own size go first.
  constexpr std::size_t kHeader = 3 * sizeof(std::uint32_t);
  // What fits beside the 12 header bytes goes now. An area 100 bytes larger than kMessageSize
  // sends kMessageSize - 12 bytes here and leaves 112 for send_tail.
  const std::size_t first = size < kMessageSize - kHeader ? size : kMessageSize - kHeader;
  out.put<std::int32_t>(placed);
  out.put<std::uint32_t>(std::uint32_t(size));
  out.put_text(area != nullptr ? area.get() : "", first);
  if (first < size) pending_tail = {std::move(area), first, size};
}

// Sends what an answer left to follow it, one message's worth at a time.
bool send_tail(int socket) {
  AnswerTail tail = std::move(pending_tail);
  // Moving empties only the pointer; from and size are plain numbers and keep their values.
  // Without this reset the next answer would seem to have a rest, with a null area behind it.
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

// Null texts are not refused here as they are for the removals: in the installer API a null key or
// value asks for a deletion.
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

// Only whether the load worked is sent, since a pointer from this process means nothing in
// another.
void answer_load(LoadedOdbcInstaller& odbc, Message&, Message& out) {
  out.put<std::int32_t>(odbc.CFBundleGetBundleWithIdentifier(kOdbcInstallerBundleId) != nullptr);
}

void answer_set_config_mode(LoadedOdbcInstaller& odbc, Message& in, Message& out) {
  out.put<std::int32_t>(odbc.SQLSetConfigMode(in.take<std::uint16_t>()));
}

// The child's staged configuration, made in serve_installer_calls. The
// child is a process of its own for one run, so one is all it ever has.
PosixStagedConfiguration* child_staging = nullptr;

// Sends a text as its place in kStagingTexts, so the third entry travels as 2. A text that is not
// in the table gives 0, the same as the first entry.
std::uint8_t text_number(std::string_view doing) {
  for (std::size_t i = 0; i < std::size(kStagingTexts); ++i) {
    if (kStagingTexts[i] == doing) return std::uint8_t(i);
  }
  return 0;
}

// Written after a success too, with whatever the failure then holds, so that the layout does not
// depend on the outcome.
void put_failure(Message& out, const StagingFailure& failure) {
  out.put(text_number(failure.doing));
  out.put_string(failure.path.c_str());
  out.put<std::int32_t>(failure.error);
}

void answer_stage(LoadedOdbcInstaller&, Message&, Message& out) {
  StagingFailure failure;
  const bool staged = child_staging->stage(failure);
  // A failed stage is finished at once, and staged() is read only afterwards, so the answer tells
  // the state that is left.
  if (!staged) child_staging->finish();
  out.put<std::int32_t>(staged);
  out.put<std::uint8_t>(child_staging->staged());
  put_failure(out, failure);
}

void answer_staged_files(LoadedOdbcInstaller&, Message&, Message& out) {
  const auto files = child_staging->files();
  out.put(std::uint32_t(files.size()));
  for (const StagedFile& file : files) {
    out.put_string(file.live.c_str());
    out.put<std::uint8_t>(file.absent);
    out.put<std::uint8_t>(file.writable);
  }
}

void answer_staged_file_for(LoadedOdbcInstaller&, Message& in, Message& out) {
  const auto mode = in.take<std::uint16_t>();
  const auto kind = ConfigKind(in.take<std::uint8_t>());
  // A message that does not decode gives -1 in place of a file's index.
  out.put<std::int32_t>(in.ok() ? child_staging->file_for(mode, kind) : -1);
}

void answer_staged_lists_drivers(LoadedOdbcInstaller&, Message&, Message& out) {
  out.put<std::int32_t>(child_staging->lists_drivers());
}

// A section's keys from the one the run asks for on, as many as one answer
// holds: a long list ("ODBC Data Sources" of thousands of names) takes
// several answers, each with the count it carries.
void answer_staged_read_section(LoadedOdbcInstaller&, Message& in, Message& out) {
  const auto index = in.take<std::uint32_t>();
  const auto which = StagedCopy(in.take<std::uint8_t>());
  const char* name = in.take_string();
  const auto first = in.take<std::uint32_t>();
  IniSection section;
  bool found = false;
  const bool read =
      in.ok() && name != nullptr && child_staging->read_section(index, which, name, section, found);
  // Counts the whole section whatever `first` is, so the reader can tell whether keys remain to be
  // asked for. A `first` at or past this total gets an answer with no keys.
  const std::size_t total = found ? section.keys.size() : 0;
  out.put<std::int32_t>(read);
  out.put<std::int32_t>(read ? 0 : errno);
  out.put<std::uint8_t>(found);
  out.put(std::uint32_t(total));
  out.put_string(found ? section.name.c_str() : "");
  std::size_t sent = 0;
  for (std::size_t k = first; k < total; ++k) {
    const IniKey& key = section.keys[k];
    // Each text goes with its size and its NUL.
    const std::size_t needed = 2 * sizeof(std::uint32_t) + key.name.size() + key.value.size() + 2;
    if (needed > out.room() - sizeof(std::uint32_t)) break;
    ++sent;
  }
  out.put(std::uint32_t(sent));
  for (std::size_t k = first; k < first + sent; ++k) {
    out.put_string(section.keys[k].name.c_str());
    out.put_string(section.keys[k].value.c_str());
  }
}

// `same` has a meaning only when the read succeeded; it stays false when the file could not be
// compared.
void answer_staged_unchanged(LoadedOdbcInstaller&, Message& in, Message& out) {
  const auto index = in.take<std::uint32_t>();
  bool same = false;
  const bool read = in.ok() && child_staging->unchanged(index, same);
  out.put<std::int32_t>(read);
  out.put<std::int32_t>(read ? 0 : errno);
  out.put<std::uint8_t>(same);
}

void answer_staged_only_staged_files(LoadedOdbcInstaller&, Message&, Message& out) {
  StagingFailure failure;
  out.put<std::int32_t>(child_staging->only_staged_files(failure));
  put_failure(out, failure);
}

// A commit's changes, gathered one a message, then made in one call.
struct PendingCommit {
  std::uint32_t index = 0;
  // Once false it stays false until the next begin, so one bad change refuses the whole commit.
  bool open = false;
  // Runs parallel to `present`, three entries to a change: change n has its section at 3n, its key
  // at 3n + 1 and its value at 3n + 2.
  std::vector<std::string> texts;  // section, key and value of each change
  std::vector<bool> present;       // false for a key or value sent as none
};
PendingCommit pending;

void answer_staged_commit_begin(LoadedOdbcInstaller&, Message& in, Message& out) {
  // Drops whatever an earlier commit gathered without reaching its end.
  pending = PendingCommit{};
  pending.index = in.take<std::uint32_t>();
  pending.open = in.ok();
  out.put<std::int32_t>(pending.open);
}

void answer_staged_commit_change(LoadedOdbcInstaller&, Message& in, Message& out) {
  for (int part = 0; part < 3; ++part) {
    const bool present = in.take<std::uint8_t>() != 0;
    const char* text = in.take_string();
    pending.present.push_back(present && text != nullptr);
    pending.texts.emplace_back(text != nullptr ? text : "");
  }
  // Looks at the section just added, which must be there, while key and value may be absent. After
  // the second change there are six entries, and 6 - 3 = 3 is its section.
  pending.open = pending.open && in.ok() && pending.present[pending.present.size() - 3];
  out.put<std::int32_t>(pending.open);
}

void answer_staged_commit_end(LoadedOdbcInstaller&, Message&, Message& out) {
  if (!pending.open) {
    out.put<std::int32_t>(EPROTO);
    return;
  }
  std::vector<IniKeyChange> changes;
  // Turns an absent text back into null. The pointers lead into pending.texts, so `pending` must
  // stay untouched until commit has returned.
  const auto text = [&](std::size_t at) {
    return pending.present[at] ? pending.texts[at].c_str() : nullptr;
  };
  // Six texts give changes at 0 and 3; the test on i + 2 keeps all three parts within the vector.
  for (std::size_t i = 0; i + 2 < pending.texts.size(); i += 3) {
    changes.push_back({text(i), text(i + 1), text(i + 2), 0, 0});
  }
  out.put<std::int32_t>(child_staging->commit(pending.index, changes));
  pending = PendingCommit{};
}

void answer_staged_finish(LoadedOdbcInstaller&, Message&, Message& out) {
  child_staging->finish();
  out.put<std::int32_t>(1);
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
    answer_stage,
    answer_staged_files,
    answer_staged_file_for,
    answer_staged_lists_drivers,
    answer_staged_read_section,
    answer_staged_unchanged,
    answer_staged_only_staged_files,
    answer_staged_commit_begin,
    answer_staged_commit_change,
    answer_staged_commit_end,
    answer_staged_finish,
};
// This catches a missing or surplus entry but not two in the wrong places, so a new call needs the
// same position in OwnerCall and here.
static_assert(std::size(kAnswers) == std::size_t(OwnerCall::staged_finish) + 1,
              "every call the child serves has its answer");

// An unknown call gets an empty answer, which the run takes for a failure.
void answer(LoadedOdbcInstaller& odbc, Message& in, Message& out) {
  // `out` is reused for every request; without this the previous answer would still be in it.
  out.clear();
  const auto call = std::size_t(in.take<OwnerCall>());
  if (call < std::size(kAnswers)) kAnswers[call](odbc, in, out);
}

// An owner without an account entry is still accepted: the ids are taken with a null name and HOME
// stays as it was.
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
  // With the socket at 7 this closes 3 to 6 and the next call closes 8 and up. With the socket at
  // 3 there is nothing between, and the range 3 to 2 would be invalid.
  if (socket > STDERR_FILENO + 1) (void)::close_range(STDERR_FILENO + 1, unsigned(socket) - 1, 0);
  (void)::close_range(unsigned(socket) + 1, UINT_MAX, 0);
  // Comes before the installer is created, so that the driver manager is loaded with the owner's
  // ids and HOME already in place.
  if (!become(owner)) give_up();
  LoadedOdbcInstaller odbc(files);
  PosixStagedConfiguration staging(files, odbc);
  // The pointer to a local stays valid because this function never returns.
  child_staging = &staging;
  Message in, out;
  if (!in.usable() || !out.usable()) give_up();
  for (;;) {
    const ssize_t got = ::recv(socket, in.data(), kMessageSize, 0);
    // Zero means that the other end is closed. An interrupted call is repeated, and any other
    // error ends the process as a close does. _exit skips the exit handlers inherited through the
    // fork.
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      _exit(0);
    }
    in.received(std::size_t(got));
    answer(odbc, in, out);
    // The rest must follow its answer directly, before another request is read. SIGPIPE has its
    // default action here, so MSG_NOSIGNAL is what turns a closed peer into an error instead of a
    // killing signal.
    if (::send(socket, out.data(), out.size(), MSG_NOSIGNAL) < 0 || !send_tail(socket)) _exit(0);
  }
}

}  // namespace platform
