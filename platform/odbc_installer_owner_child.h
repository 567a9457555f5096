// The child side of odbc_installer_as_owner.h: a process that has become the
// tree's owner and makes the driver-manager calls it is sent, one at a time,
// each answered before the next is read (odbc_installer_wire.h).
#pragma once

#include "platform/destination_tree.h"
#include "platform/odbc_files.h"

namespace platform {

// In the freshly forked child: keeps `socket` and no other descriptor but
// the standard streams, which go to /dev/null, takes the owner's ids, loads
// the driver manager pointed at `files` and serves until the run closes its
// end. Ends with status 0 then, and gives up when it cannot start.
[[noreturn]] void serve_installer_calls(int socket, const OdbcFiles& files, TreeOwner owner);

}  // namespace platform
