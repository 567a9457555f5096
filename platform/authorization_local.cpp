#include "platform/authorization_local.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "platform/fixed_buf.h"

namespace platform {

namespace {

// Results the platform gives for misuse, with its values.
constexpr OSStatus errAuthorizationInvalidSet = -60001;
constexpr OSStatus errAuthorizationInvalidRef = -60002;
constexpr OSStatus errAuthorizationInvalidPointer = -60004;
constexpr OSStatus errAuthorizationInternal = -60008;

constexpr const char* kAdminRight = "system.privilege.admin";

// Exit status of a child whose program could not be run.
constexpr int kCouldNotExec = 127;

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
  const int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0) return false;
  close(tty);
  return true;
}

bool wait_for_success(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// sudo's messages must not reach our standard error, which may be the
// report stream: the outcome line is the only thing written there.
[[noreturn]] void exec_quietly(const char* path, const char* const* argv) {
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0 || dup2(null, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0) {
    _exit(kCouldNotExec);
  }
  execv(path, const_cast<char* const*>(argv));
  _exit(kCouldNotExec);
}

bool run_quietly_and_wait(const char* path, const char* const* argv) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) exec_quietly(path, argv);
  return wait_for_success(child);
}

// The copy runs as a grandchild: its parent exits at once and is reaped
// here, so the copy belongs to no one in this process and never lingers as
// its zombie, however long either of them runs.
bool start_detached(const char* path, const char* const* argv) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    const pid_t copy = fork();
    if (copy == 0) {
      execv(path, const_cast<char* const*>(argv));
      _exit(kCouldNotExec);
    }
    _exit(copy < 0 ? 1 : 0);
  }
  return wait_for_success(child);
}

// The file this process is running, whatever name it was started by.
bool running_program(PathBuf& path) {
  char target[kPathBufferSize];
  const ssize_t length = readlink("/proc/self/exe", target, sizeof target);
  if (length <= 0 || std::size_t(length) >= sizeof target) return false;
  return path.assign(std::string_view(target, std::size_t(length)));
}

// A tool named without a '/' is how a shell starts a program it found on
// the caller's PATH. Neither a search of that PATH nor a file of that name
// in the working directory need be the program that is running, so such a
// name stands for the running program's own file. A path is taken as given.
bool tool_as_path(const char* tool_path, PathBuf& path) {
  if (std::strchr(tool_path, '/') != nullptr) return path.assign(tool_path);
  return running_program(path);
}

}  // namespace

struct LocalAuthorization::Record {
  Record* next;
  bool holds_admin;
};

LocalAuthorization::~LocalAuthorization() {
  while (records_ != nullptr) {
    Record* next = records_->next;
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
  Record* record = new (std::nothrow) Record{records_, false};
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
  if (!sudo_authenticates()) return errAuthorizationDenied;
  record->holds_admin = true;
  return errAuthorizationSuccess;
}

// Authenticating is not enough: sudo must also let this user run this
// program as root, or the copy that the grant leads to would be refused and
// the run would end with no outcome line at all. `sudo -l -- PROGRAM`
// answers exactly that, without asking again once -v has succeeded.
bool LocalAuthorization::sudo_authenticates() const {
  if (sudo_path_ == nullptr || sudo_path_[0] != '/') return false;
  if (access(sudo_path_, X_OK) != 0) return false;
  PathBuf program;
  if (!running_program(program)) return false;
  const char* const with_terminal[] = {sudo_path_, "-v", nullptr};
  const char* const without_terminal[] = {sudo_path_, "-n", "-v", nullptr};
  const char* const may_run_program[] = {sudo_path_, "-n", "-l", "--", program.c_str(), nullptr};
  return run_quietly_and_wait(sudo_path_,
                              has_controlling_terminal() ? with_terminal : without_terminal) &&
         run_quietly_and_wait(sudo_path_, may_run_program);
}

OSStatus LocalAuthorization::AuthorizationExecuteWithPrivileges(AuthorizationRef authorization,
                                                                const char* tool_path,
                                                                AuthorizationFlags,
                                                                char* const* arguments,
                                                                std::FILE** communications_pipe) {
  const Record* record = find(authorization);
  if (record == nullptr) return errAuthorizationInvalidRef;
  if (tool_path == nullptr || arguments == nullptr) return errAuthorizationInvalidPointer;
  // The tool's standard streams stay this process's; no pipe is offered.
  if (communications_pipe != nullptr) return errAuthorizationInvalidPointer;
  if (!record->holds_admin) return errAuthorizationDenied;
  if (sudo_path_ == nullptr || sudo_path_[0] != '/') return errAuthorizationToolExecuteFailure;

  PathBuf tool;
  if (!tool_as_path(tool_path, tool)) return errAuthorizationToolExecuteFailure;

  // sudo_path -n -- tool arguments... null
  constexpr std::size_t kLeading = 4;
  std::size_t count = 0;
  while (arguments[count] != nullptr) ++count;
  std::unique_ptr<const char*[]> argv(new (std::nothrow) const char*[kLeading + count + 1]);
  if (argv == nullptr) return errAuthorizationInternal;
  argv[0] = sudo_path_;
  argv[1] = "-n";  // the user was asked already; the copy never asks again
  argv[2] = "--";  // a tool path that begins with '-' is still the tool
  argv[3] = tool.c_str();
  for (std::size_t i = 0; i <= count; ++i) argv[kLeading + i] = arguments[i];

  return start_detached(sudo_path_, argv.get()) ? errAuthorizationSuccess
                                                : errAuthorizationToolExecuteFailure;
}

OSStatus LocalAuthorization::AuthorizationFree(AuthorizationRef authorization,
                                               AuthorizationFlags) {
  for (Record** link = &records_; *link != nullptr; link = &(*link)->next) {
    if (reinterpret_cast<AuthorizationRef>(*link) == authorization) {
      Record* record = *link;
      *link = record->next;
      delete record;
      return errAuthorizationSuccess;
    }
  }
  return errAuthorizationInvalidRef;
}

}  // namespace platform
