// Authorization Services for a system that has none of its own.
//
// The administrator right is root. A process already running as root holds
// it; any other process may obtain it only by letting sudo authenticate the
// user, and the privileged copy is then started through sudo as well. The
// layer never grants what it cannot confirm: an unknown reference or right,
// a missing sudo, a sudo that fails or cannot ask all mean "not granted".
//
//   AuthorizationCreate       a small record holding no rights yet
//   AuthorizationCopyRights   only "system.privilege.admin", only with
//                             kAuthorizationFlagExtendRights:
//                               effective user id 0        -> granted;
//                               else without interaction   -> not granted;
//                               else, in a process sudo started (SUDO_UID
//                               set when the layer was made) -> not granted,
//                               without running sudo: a copy that did not
//                               become root must not start another;
//                               else `sudo -v` on a terminal, `sudo -n -v`
//                               without one; granted when it exits 0
//   AuthorizationExecuteWithPrivileges
//                             only on a reference holding the right, one
//                             copy per reference. The tool is always this
//                             process's own file (/proc/self/exe, resolved
//                             once), whatever TOOL names: element 0 is only
//                             the name the caller chose, and neither a
//                             search of PATH nor the working directory may
//                             choose what runs as root. With PROGRAM that
//                             file, `sudo -n -l -u root -- PROGRAM ARG...`
//                             must exit 0, then `sudo -n -u root -- PROGRAM
//                             ARG...` (the same vector) is started as this
//                             process's direct child and not waited for.
//                             Fails when the check refuses or the start
//                             cannot fork or exec.
//   AuthorizationFree         waits for the copy the reference started, if
//                             any, then forgets the record; sudo's own
//                             timestamp runs out as sudo decides
//
// Every sudo is this process's own child, so sudo sees one parent and one
// terminal session for the authentication, the check and the copy, and the
// copy reuses the authentication under sudo's `tty` and `ppid` timestamp
// types alike.
#pragma once

#include <string_view>

#include "platform/system_log.h"

#include <sys/types.h>

#include "platform/authorization.h"

namespace platform {

class LocalAuthorization final : public Authorization {
 public:
  // Run by this absolute path and never looked up, so the environment
  // cannot choose which program is trusted with the user's password.
  static constexpr const char* kSudoPath = "/usr/bin/sudo";

  LocalAuthorization() : LocalAuthorization(kSudoPath) {}
  // Tests name a stand-in that takes sudo's command line. A path that is
  // not absolute is never run: every request is then refused.
  explicit LocalAuthorization(const char* sudo_path);
  // Records never freed end with the layer, as the platform's end with the
  // process; a copy one of them started is waited for first.
  ~LocalAuthorization() override;
  LocalAuthorization(const LocalAuthorization&) = delete;
  LocalAuthorization& operator=(const LocalAuthorization&) = delete;

  // Where the reason for each refusal goes: sudo missing, no rule, a
  // password that was not accepted. The outcome line keeps its fixed text.
  void record_refusals_to(SystemLog& log) { log_ = &log; }

  OSStatus AuthorizationCreate(const AuthorizationRights* rights,
                               const AuthorizationEnvironment* environment,
                               AuthorizationFlags flags, AuthorizationRef* out) override;
  OSStatus AuthorizationCopyRights(AuthorizationRef authorization,
                                   const AuthorizationRights* rights,
                                   const AuthorizationEnvironment* environment,
                                   AuthorizationFlags flags,
                                   AuthorizationRights** authorized_rights) override;
  OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization, const char* tool_path,
                                              AuthorizationFlags options, char* const* arguments,
                                              std::FILE** communications_pipe) override;
  OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags flags) override;

 private:
  struct Record;
  Record* find(AuthorizationRef authorization) const;
  bool sudo_path_usable() const;
  bool sudo_authenticates() const;
  void refused(std::string_view why) const;

  const char* sudo_path_;
  // Read once: the environment may change later, what started us does not.
  const bool started_by_sudo_;
  Record* records_ = nullptr;
  SystemLog* log_ = &no_system_log();
};

}  // namespace platform
