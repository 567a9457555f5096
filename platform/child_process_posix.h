// What a child of a root run does before it works for an account: it gives
// up root's ids and keeps no stream of the run's. Generic POSIX code, for
// children between fork and exec (or _exit): system calls only.
#pragma once

#include <sys/types.h>

namespace platform {

// Takes the account's groups (its supplementary groups from the user
// database when `name` is given, none otherwise), group id and user id, in
// that order: once the user id is dropped, the groups can no longer be set.
// True only when the process then runs with exactly that user id.
[[nodiscard]] bool take_account_ids(const char* name, uid_t uid, gid_t gid);

// Standard input, output and error on /dev/null.
[[nodiscard]] bool standard_streams_to_dev_null();

}  // namespace platform
