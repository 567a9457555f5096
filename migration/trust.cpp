/*
 * Decides trust from facts read through open descriptors rather than from path strings. A walk
 * starts at "/" and opens each component relative to the folder before it, so every verdict
 * depends on the verdict carried in the parent Folder. Losing trust doesn't stop the walk: callers
 * can get a valid descriptor with trusted false and must check both.
 */
#include "migration/trust.h"

#include <sys/stat.h>

#include "platform/fixed_buf.h"

namespace migration {

namespace {

using platform::FileFacts;
using platform::MigrationHost;
using platform::UniqueFd;

constexpr uid_t kRoot = 0;
constexpr gid_t kRootGroup = 0;

bool judged(MigrationHost& host, const UniqueFd& fd,
            bool (*rule)(const FileFacts&, uid_t, GroupWrite), uid_t run_user,
            GroupWrite group_write) {
  FileFacts facts{};
  // The order matters: the rule runs only once the descriptor is valid and its facts were read, so
  // a failed open or lookup counts as untrusted.
  return fd.valid() && host.facts(fd.get(), facts) && rule(facts, run_user, group_write);
}

bool trusted_folder(const FileFacts& facts, uid_t run_user, GroupWrite group_write) {
  return S_ISDIR(facts.mode) && written_only_by_trusted(facts, run_user, group_write);
}

// A folder like /tmp: owned by root or the run's account, writable by
// others, with the sticky bit that keeps others from renaming entries
// they do not own.
bool sticky_folder(const FileFacts& facts, uid_t run_user, GroupWrite) {
  return S_ISDIR(facts.mode) && (facts.mode & S_ISVTX) != 0 &&
         (facts.uid == kRoot || facts.uid == run_user);
}

bool trusted_regular_file(const FileFacts& facts, uid_t run_user, GroupWrite group_write) {
  return S_ISREG(facts.mode) && written_only_by_trusted(facts, run_user, group_write);
}

// Splits off the first component of a path relative to some folder.
std::string_view next_component(std::string_view& rest) {
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
  const std::size_t end = rest.find('/');
  const std::string_view component = rest.substr(0, end);
  // "/usr//bin" gives "usr" and leaves "//bin", then gives "bin" and leaves nothing; an empty
  // component therefore means the path is used up.
  rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  return component;
}

}  // namespace

bool written_only_by_trusted(const FileFacts& facts, uid_t run_user, GroupWrite group_write) {
  if (facts.uid != kRoot && facts.uid != run_user) return false;
  if ((facts.mode & S_IWOTH) != 0) return false;
  // Mode 0755 passes here whatever its group; 0775 goes on to the group test and fails under
  // GroupWrite::refused.
  if ((facts.mode & S_IWGRP) == 0) return true;
  return group_write == GroupWrite::administrators_only &&
         (facts.gid == kRootGroup || facts.gid == kAdministratorsGroup);
}

bool is_single_regular_file(const FileFacts& facts) {
  return S_ISREG(facts.mode) && facts.links == 1;
}

Folder open_absolute_folder(MigrationHost& host, std::string_view path, uid_t run_user) {
  Folder folder{UniqueFd(host, host.open_directory("/")), false};
  folder.trusted = judged(host, folder.fd, trusted_folder, run_user, GroupWrite::refused);
  for (std::string_view rest = path; folder.fd.valid();) {
    const std::string_view component = next_component(rest);
    if (component.empty()) break;
    platform::PathBuf name;
    if (!name.assign(component)) return {UniqueFd(), false};
    // The parent's descriptor stays open until the child's result replaces it, because the call
    // finishes before the assignment.
    folder = open_folder_below(host, folder, name.c_str(), run_user, GroupWrite::refused);
  }
  return folder;
}

Folder open_folder_below(MigrationHost& host, const Folder& parent, const char* name,
                         uid_t run_user, GroupWrite group_write) {
  if (!parent.fd.valid()) return {UniqueFd(), false};
  UniqueFd fd(host, host.open_directory_at(parent.fd.get(), name));
  const bool reached_safely = parent.trusted || parent.sticky_below_trusted;
  const bool trusted = reached_safely && judged(host, fd, trusted_folder, run_user, group_write);
  // Needs a trusted parent, so a sticky folder directly inside another sticky one passes nothing
  // on. With /tmp at root's 1777, trusted is false and sticky true; a 0755 folder of run_user
  // inside it is trusted again.
  const bool sticky =
      parent.trusted && !trusted && judged(host, fd, sticky_folder, run_user, group_write);
  return {std::move(fd), trusted, sticky};
}

bool trusted_program(MigrationHost& host, std::string_view path, uid_t run_user) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) return false;
  const Folder folder = open_absolute_folder(host, path.substr(0, slash), run_user);
  platform::PathBuf name;
  // A program lying directly in a sticky folder is refused, since only trusted counts here.
  if (!folder.trusted || !name.assign(path.substr(slash + 1))) return false;
  const UniqueFd program(host, host.open_file_at(folder.fd.get(), name.c_str()));
  return judged(host, program, trusted_regular_file, run_user, GroupWrite::refused);
}

}  // namespace migration
