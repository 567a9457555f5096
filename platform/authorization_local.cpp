#include "platform/authorization_local.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>

#include "platform/child_process_posix.h"
#include "platform/environment.h"
#include "platform/fixed_buf.h"
#include "platform/unique_fd.h"

namespace platform {

namespace {

// Results the platform gives for misuse, with its values.
constexpr OSStatus errAuthorizationInvalidSet = -60001;
constexpr OSStatus errAuthorizationInvalidRef = -60002;
constexpr OSStatus errAuthorizationInvalidPointer = -60004;
constexpr OSStatus errAuthorizationInternal = -60008;

// sudo puts it in the environment of every command it runs.
constexpr const char* kSetBySudo = "SUDO_UID";

constexpr pid_t kNoCopy = -1;

bool asks_only_for_admin(const AuthorizationRights* rights) {
  if (rights == nullptr || rights->count == 0 || rights->items == nullptr) return false;
  for (std::uint32_t i = 0; i < rights->count; ++i) {
    const char* name = rights->items[i].name;
    if (name == nullptr || std::strcmp(name, kAdminRight) != 0) return false;
  }
  return true;
}

// sudo asks for the password on the controlling terminal; without one it
// cannot ask, only confirm a right that needs no password.
bool has_controlling_terminal() {
  const UniqueFd tty(open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC));
  return tty.valid();
}

// The file this process is running, whatever name it was started by.
bool running_program(PathBuf& path) {
  char target[kPathBufferSize];
  const ssize_t length = readlink("/proc/self/exe", target, sizeof target);
  if (length <= 0 || std::size_t(length) >= sizeof target) return false;
  return path.assign(std::string_view(target, std::size_t(length)));
}

}  // namespace

struct LocalAuthorization::Record {
  Record* next;
  bool holds_admin;
  pid_t copy;  // the privileged copy this reference started, or kNoCopy
};

LocalAuthorization::LocalAuthorization(const char* sudo_path)
    : sudo_path_(sudo_path), started_by_sudo_(environment_has(kSetBySudo)) {}

// The process that authenticated stays until its copy ends: the package's
// installer takes its ending for the end of the step. How the copy ended is
// not this process's to report: the copy writes the outcome line.
LocalAuthorization::~LocalAuthorization() {
  while (records_ != nullptr) {
    Record* next = records_->next;
    if (records_->copy != kNoCopy) (void)wait_for_child(records_->copy);
    delete records_;
    records_ = next;
  }
}

LocalAuthorization::Record* LocalAuthorization::find(AuthorizationRef authorization) const {
  for (Record* record = records_; record != nullptr; record = record->next) {
    if (reinterpret_cast<AuthorizationRef>(record) == authorization) return record;
  }
  return nullptr;
}

OSStatus LocalAuthorization::AuthorizationCreate(const AuthorizationRights* rights,
                                                 const AuthorizationEnvironment*,
                                                 AuthorizationFlags, AuthorizationRef* out) {
  if (out == nullptr) return errAuthorizationInvalidPointer;
  // Rights are obtained through AuthorizationCopyRights only.
  if (rights != nullptr && rights->count != 0) return errAuthorizationInvalidSet;
  Record* record = new (std::nothrow) Record{records_, false, kNoCopy};
  if (record == nullptr) return errAuthorizationInternal;
  records_ = record;
  *out = reinterpret_cast<AuthorizationRef>(record);
  return errAuthorizationSuccess;
}

OSStatus LocalAuthorization::AuthorizationCopyRights(AuthorizationRef authorization,
                                                     const AuthorizationRights* rights,
                                                     const AuthorizationEnvironment*,
                                                     AuthorizationFlags flags,
                                                     AuthorizationRights** authorized_rights) {
  Record* record = find(authorization);
  if (record == nullptr) return errAuthorizationInvalidRef;
  // No copy of the granted set is handed out, so none may be asked for.
  if (authorized_rights != nullptr) return errAuthorizationInvalidPointer;
  if (!asks_only_for_admin(rights)) return errAuthorizationDenied;
  if (record->holds_admin) return errAuthorizationSuccess;
  if ((flags & kAuthorizationFlagExtendRights) == 0) return errAuthorizationDenied;
  if (geteuid() == 0) {
    record->holds_admin = true;
    return errAuthorizationSuccess;
  }
  if ((flags & kAuthorizationFlagInteractionAllowed) == 0) {
    return errAuthorizationInteractionNotAllowed;
  }
  // A copy that sudo ran as someone other than root would only start
  // another copy like itself, for ever.
  if (started_by_sudo_) {
    refused("started by sudo as an account other than root");
    return errAuthorizationDenied;
  }
  if (!sudo_path_usable()) {
    refused("sudo is missing: it cannot be run from its fixed path");
    return errAuthorizationDenied;
  }
  if (!sudo_authenticates()) {
    refused(has_controlling_terminal()
                ? "sudo did not accept the account: no rule for it, or a wrong password"
                : "sudo did not accept the account: no rule for it, or it needs a password "
                  "and there is no terminal to ask on");
    return errAuthorizationDenied;
  }
  record->holds_admin = true;
  return errAuthorizationSuccess;
}

void LocalAuthorization::refused(std::string_view why) const {
  LogRecord record;
  record.text("rights refused for user ").number(geteuid()).text(": ").text(why);
  log_->record(LogTopic::rights, record.view());
}

bool LocalAuthorization::sudo_path_usable() const {
  return sudo_path_ != nullptr && sudo_path_[0] == '/' && access(sudo_path_, X_OK) == 0;
}

// Only authenticates. Whether sudo will run the copy as root is asked when
// the copy's command line is known, in AuthorizationExecuteWithPrivileges.
// sudo's messages must not reach our standard error, which may be the
// report stream: the outcome line is the only thing written there.
bool LocalAuthorization::sudo_authenticates() const {
  if (!sudo_path_usable()) return false;
  const char* const with_terminal[] = {sudo_path_, "-v", nullptr};
  const char* const without_terminal[] = {sudo_path_, "-n", "-v", nullptr};
  return run_quietly_and_wait(sudo_path_,
                              has_controlling_terminal() ? with_terminal : without_terminal);
}

OSStatus LocalAuthorization::AuthorizationExecuteWithPrivileges(AuthorizationRef authorization,
                                                                const char* tool_path,
                                                                AuthorizationFlags,
                                                                char* const* arguments,
                                                                std::FILE** communications_pipe) {
  Record* record = find(authorization);
  if (record == nullptr) return errAuthorizationInvalidRef;
  if (tool_path == nullptr || arguments == nullptr) return errAuthorizationInvalidPointer;
  // The tool's standard streams stay this process's; no pipe is offered.
  if (communications_pipe != nullptr) return errAuthorizationInvalidPointer;
  if (!record->holds_admin) return errAuthorizationDenied;
  // The reference is what this process waits on for its copy: one each.
  if (record->copy != kNoCopy) return errAuthorizationToolExecuteFailure;
  if (!sudo_path_usable()) return errAuthorizationToolExecuteFailure;

  PathBuf program;
  if (!running_program(program)) return errAuthorizationToolExecuteFailure;

  // sudo -n -l -u root -- PROGRAM ARG... null: the check. The start is the
  // same array from its second entry on, with "-l" made "-n" and "-n" made
  // sudo's path, so the command sudo approves is the very one it runs.
  const char* const head[] = {sudo_path_, "-n", "-l", "-u", "root", "--", program.c_str()};
  constexpr std::size_t kHead = sizeof head / sizeof head[0];
  std::size_t count = 0;
  while (arguments[count] != nullptr) ++count;
  std::unique_ptr<const char*[]> check(new (std::nothrow) const char*[kHead + count + 1]);
  if (check == nullptr) return errAuthorizationInternal;
  for (std::size_t i = 0; i < kHead; ++i) check[i] = head[i];
  for (std::size_t i = 0; i <= count; ++i) check[kHead + i] = arguments[i];

  if (!run_quietly_and_wait(sudo_path_, check.get())) {
    refused("sudo has no rule that lets the account run this program as root without asking again");
    return errAuthorizationDenied;
  }

  const char* const* start = check.get() + 1;  // sudo -n -u root -- PROGRAM ARG... null
  check[1] = sudo_path_;
  check[2] = "-n";
  // sudo's own messages about the copy cannot be kept off standard error
  // without silencing the copy there too; the check just made sure that
  // sudo will run it without asking.
  pid_t copy = kNoCopy;
  if (!start_program(sudo_path_, start, copy)) {
    refused("sudo could not be started for the privileged copy");
    return errAuthorizationToolExecuteFailure;
  }
  record->copy = copy;
  return errAuthorizationSuccess;
}

OSStatus LocalAuthorization::AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags) {
  for (Record** link = &records_; *link != nullptr; link = &(*link)->next) {
    if (reinterpret_cast<AuthorizationRef>(*link) == authorization) {
      Record* record = *link;
      *link = record->next;
      if (record->copy != kNoCopy) (void)wait_for_child(record->copy);
      delete record;
      return errAuthorizationSuccess;
    }
  }
  return errAuthorizationInvalidRef;
}

}  // namespace platform
