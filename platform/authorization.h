// Authorization Services, as far as the rights stage uses them: four calls,
// with the platform's own names, types and flag values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace platform {

using OSStatus = std::int32_t;
using AuthorizationFlags = std::uint32_t;

inline constexpr OSStatus errAuthorizationSuccess = 0;
inline constexpr OSStatus errAuthorizationDenied = -60005;
inline constexpr OSStatus errAuthorizationCanceled = -60006;
inline constexpr OSStatus errAuthorizationInteractionNotAllowed = -60007;
inline constexpr OSStatus errAuthorizationToolExecuteFailure = -60031;

inline constexpr AuthorizationFlags kAuthorizationFlagDefaults = 0;
inline constexpr AuthorizationFlags kAuthorizationFlagInteractionAllowed = 1 << 0;
inline constexpr AuthorizationFlags kAuthorizationFlagExtendRights = 1 << 1;
inline constexpr AuthorizationFlags kAuthorizationFlagDestroyRights = 1 << 3;

// The one right this program asks for: the administrator's.
inline constexpr const char* kAdminRight = "system.privilege.admin";

struct AuthorizationItem {
  const char* name;
  std::size_t valueLength;
  void* value;
  std::uint32_t flags;
};

struct AuthorizationRights {
  std::uint32_t count;
  AuthorizationItem* items;
};

using AuthorizationEnvironment = AuthorizationRights;
inline constexpr const AuthorizationEnvironment* kAuthorizationEmptyEnvironment = nullptr;

struct AuthorizationOpaqueRef;
using AuthorizationRef = AuthorizationOpaqueRef*;

class Authorization {
 public:
  virtual ~Authorization() = default;

  virtual OSStatus AuthorizationCreate(const AuthorizationRights* rights,
                                       const AuthorizationEnvironment* environment,
                                       AuthorizationFlags flags, AuthorizationRef* out) = 0;
  virtual OSStatus AuthorizationCopyRights(AuthorizationRef authorization,
                                           const AuthorizationRights* rights,
                                           const AuthorizationEnvironment* environment,
                                           AuthorizationFlags flags,
                                           AuthorizationRights** authorized_rights) = 0;
  // `arguments` is terminated by a null entry.
  virtual OSStatus AuthorizationExecuteWithPrivileges(AuthorizationRef authorization,
                                                      const char* tool_path,
                                                      AuthorizationFlags options,
                                                      char* const* arguments,
                                                      std::FILE** communications_pipe) = 0;
  // A backend may wait here for a tool that was started with this reference.
  virtual OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags flags) = 0;
};

}  // namespace platform
