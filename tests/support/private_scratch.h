// Scratch that another account can reach wherever the checkout lives.
//
// A test that acts as another account needs scratch whose every parent that
// account may search; a checkout in a 0700 home has none. Run as root, the
// test process therefore enters a mount namespace of its own, once and before
// any thread starts, and mounts a fresh tmpfs over a folder at the top of the
// tree there, normally /tmp: the scratch's parents are then / and that
// folder alone, the host's files there are neither read nor written, and
// everything on the tmpfs, whoever owns it, goes away with the process.
#pragma once

#include <limits.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace test_support {

// Whether `folder` is `path` or one of its parents.
inline bool holds(const std::string& folder, const std::string& path) {
  return path.compare(0, folder.size(), folder) == 0 &&
         (path.size() == folder.size() || path[folder.size()] == '/');
}

// The folder the private tmpfs is mounted on, or "" where it cannot be had
// (no root, no mount namespaces); callers then keep to the build tree.
inline const std::string& private_scratch() {
  static const std::string base = [] {
    if (geteuid() != 0) return std::string();
    // The tmpfs hides what its folder held, for this process: never the
    // folder this program or its working folder lies in, as a build tree
    // below /tmp would.
    char exe[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe);
    char* cwd = getcwd(nullptr, 0);
    const std::string self = length > 0 ? std::string(exe, size_t(length)) : std::string("/");
    const std::string here = cwd != nullptr ? cwd : "/";
    free(cwd);
    std::string chosen;
    for (const char* folder : {"/tmp", "/var/tmp", "/mnt", "/srv", "/opt"}) {
      struct stat st {};
      if (lstat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      if (holds(folder, self) || holds(folder, here)) continue;
      chosen = folder;
      break;
    }
    if (chosen.empty() || unshare(CLONE_NEWNS) != 0) return std::string();
    // Until the new namespace stops sharing with the host's, a mount here
    // would show there too.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return std::string();
    if (mount("tmpfs", chosen.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=256m") != 0) {
      return std::string();
    }
    return chosen;
  }();
  return base;
}

}  // namespace test_support
