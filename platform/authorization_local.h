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
//                               else `sudo -v` on a terminal, `sudo -n -v`
//                               without one, then `sudo -n -l -- PROGRAM`
//                               (PROGRAM: this process's own file); granted
//                               when both exit 0
//   AuthorizationExecuteWithPrivileges
//                             only on a reference holding the right:
//                             `sudo -n -- TOOL ARG...` started and not
//                             waited for; a TOOL with no '/' (a name a
//                             shell found on PATH) stands for this
//                             process's own file, never searched for and
//                             never taken from the working directory
//   AuthorizationFree         forgets the record; sudo's own timestamp runs
//                             out as sudo decides
#pragma once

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
  explicit LocalAuthorization(const char* sudo_path) : sudo_path_(sudo_path) {}
  // Records never freed end with the layer, as the platform's end with the
  // process.
  ~LocalAuthorization() override;
  LocalAuthorization(const LocalAuthorization&) = delete;
  LocalAuthorization& operator=(const LocalAuthorization&) = delete;

  OSStatus AuthorizationCreate(const AuthorizationRights* rights,
                               const AuthorizationEnvironment* environment,
                               AuthorizationFlags flags, AuthorizationRef* out) override;
  OSStatus AuthorizationCopyRights(AuthorizationRef authorization,
                                   const AuthorizationRights* rights,
                                   const AuthorizationEnvironment* environment,
                                   AuthorizationFlags flags,
                                   AuthorizationRights** authorized_rights) override;
  OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization,
                                              const char* tool_path, AuthorizationFlags options,
                                              char* const* arguments,
                                              std::FILE** communications_pipe) override;
  OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags flags) override;

 private:
  struct Record;
  Record* find(AuthorizationRef authorization) const;
  bool sudo_authenticates() const;

  const char* sudo_path_;
  Record* records_ = nullptr;
};

}  // namespace platform
