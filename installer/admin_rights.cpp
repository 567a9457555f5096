#include "installer/admin_rights.h"

#include "outcome/outcome_lines.h"
#include "platform/fixed_buf.h"
#include "platform/odbc_files.h"

namespace installer {

namespace {

constexpr platform::AuthorizationFlags kAskSilently = platform::kAuthorizationFlagExtendRights;
constexpr platform::AuthorizationFlags kAskTheUser =
    platform::kAuthorizationFlagInteractionAllowed | platform::kAuthorizationFlagExtendRights;

// The right is asked for a change of the driver registry below the install
// destination: the system's odbcinst.ini path after the prefix.
bool compose_rights_path(std::string_view destination_prefix, platform::PathBuf& path) {
  return path.assign(destination_prefix) && path.append(platform::kSystemOdbcInstIni);
}

bool granted(platform::Authorization& authorization, platform::AuthorizationRef reference,
             const platform::AuthorizationRights& requested, platform::AuthorizationFlags flags) {
  return authorization.AuthorizationCopyRights(reference, &requested,
                                               platform::kAuthorizationEmptyEnvironment, flags,
                                               nullptr) == platform::errAuthorizationSuccess;
}

// The copy gets element 0 as its tool path and elements 1..N-1 with the
// vector's own null entry as its arguments, all exactly as this process got
// them. An empty vector names no program, so nothing is started. Whether a
// copy now runs is all the caller learns: the copy reports for itself.
bool start_privileged_copy(platform::Authorization& authorization,
                           platform::AuthorizationRef reference, const ArgumentVector& arguments) {
  if (arguments.count < 1) return false;
  return authorization.AuthorizationExecuteWithPrivileges(
             reference, arguments.elements[0], platform::kAuthorizationFlagDefaults,
             arguments.elements + 1, nullptr) == platform::errAuthorizationSuccess;
}

}  // namespace

RightsResult acquire_admin_rights(const ArgumentVector& arguments,
                                  std::string_view destination_prefix, bool command_line_install,
                                  platform::ReportStream& report,
                                  platform::Authorization& authorization) {
  if (command_line_install) return {RightsOutcome::proceed, nullptr};

  // Composed before the reference exists: a destination too long for the
  // path buffer ends the run without asking for anything, and so without a
  // reference that the refused ending would leave behind.
  platform::PathBuf rights_path;
  if (!compose_rights_path(destination_prefix, rights_path)) {
    report.write(outcome::kDestinationTooLong);
    return {RightsOutcome::refused, nullptr};
  }

  platform::AuthorizationRef reference = nullptr;
  const platform::AuthorizationRights no_rights{0, nullptr};
  (void)authorization.AuthorizationCreate(&no_rights, platform::kAuthorizationEmptyEnvironment,
                                          platform::kAuthorizationFlagDefaults, &reference);

  platform::AuthorizationItem admin{platform::kAdminRight, rights_path.size(), rights_path.data(),
                                    0};
  const platform::AuthorizationRights requested{1, &admin};

  if (granted(authorization, reference, requested, kAskSilently)) {
    return {RightsOutcome::proceed, reference};
  }
  // A grant that no copy can use is no grant: without a copy running,
  // nobody would write the run's line.
  if (!granted(authorization, reference, requested, kAskTheUser) ||
      !start_privileged_copy(authorization, reference, arguments)) {
    report.write(outcome::kRightsRefused);
    return {RightsOutcome::refused, reference};
  }
  return {RightsOutcome::relaunched, reference};
}

void release_admin_rights(platform::Authorization& authorization,
                          platform::AuthorizationRef reference) {
  if (reference == nullptr) return;
  (void)authorization.AuthorizationFree(reference, platform::kAuthorizationFlagDestroyRights);
}

}  // namespace installer
