// Authorization Services for a system that has none of its own.
#pragma once

#include "platform/authorization.h"

namespace platform {

// Placeholder until the authorization layer lands: grants nothing, so a
// caller that asks is refused.
class LocalAuthorization final : public Authorization {
 public:
  OSStatus AuthorizationCreate(const AuthorizationRights*, const AuthorizationEnvironment*,
                               AuthorizationFlags, AuthorizationRef*) override {
    return errAuthorizationDenied;
  }
  OSStatus AuthorizationCopyRights(AuthorizationRef, const AuthorizationRights*,
                                   const AuthorizationEnvironment*, AuthorizationFlags,
                                   AuthorizationRights**) override {
    return errAuthorizationDenied;
  }
  OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef, const char*, AuthorizationFlags,
                                              char* const*, std::FILE**) override {
    return errAuthorizationToolExecuteFailure;
  }
  OSStatus AuthorizationFree(AuthorizationRef, AuthorizationFlags) override {
    return errAuthorizationSuccess;
  }
};

}  // namespace platform
