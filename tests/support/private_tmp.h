// Scratch that another account can reach wherever the checkout lives.
//
// A test that acts as another account needs scratch whose every parent that
// account may search; a checkout in a 0700 home has none. Run as root, the
// test process therefore enters a mount namespace of its own, once and before
// any thread starts, and mounts a fresh tmpfs over /tmp there: the scratch's
// parents are then / and that /tmp alone, the host's /tmp is neither read nor
// written, and everything on the tmpfs, whoever owns it, goes away with the
// process.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>

namespace test_support {

// "/tmp" on the private tmpfs, or "" where it cannot be had (no root, no
// mount namespaces); callers then keep to the build tree.
inline const std::string& private_tmp() {
  static const std::string base = [] {
    if (geteuid() != 0 || unshare(CLONE_NEWNS) != 0) return std::string();
    // Until the new namespace stops sharing with the host's, a mount here
    // would show there too.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return std::string();
    if (mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=256m") != 0) {
      return std::string();
    }
    return std::string("/tmp");
  }();
  return base;
}

}  // namespace test_support
