#include "migration/current_file.h"

#include <sys/stat.h>

#include "migration/trust.h"

namespace migration {

namespace {

constexpr mode_t kWriteByOthers = S_IWGRP | S_IWOTH;
constexpr mode_t kPermissionBits = 07777;

// An account's own file: one this run made gets the layout's mode less
// group and other write, one that was there keeps its mode less those.
bool keep_owners_mode(platform::MigrationHost& host, const platform::UniqueFd& file, bool made,
                      mode_t layout_mode, const platform::FileFacts& facts) {
  const mode_t chosen = made ? layout_mode : facts.mode & kPermissionBits;
  if (made || (chosen & kWriteByOthers) != 0) {
    (void)host.fchmod(file.get(), chosen & ~kWriteByOthers);
  }
  return true;
}

}  // namespace

mode_t mode_to_make(mode_t layout_mode, TreeKind tree) {
  return tree == TreeKind::account ? layout_mode & ~kWriteByOthers : layout_mode;
}

bool settle_current_file(platform::MigrationHost& host, const platform::UniqueFd& file, bool made,
                         const FileKeeper& keeper, mode_t layout_mode) {
  platform::FileFacts facts{};
  if (!file.valid() || !host.facts(file.get(), facts) || !is_single_regular_file(facts)) {
    return false;
  }
  if (keeper.tree == TreeKind::system) {
    (void)host.fchown(file.get(), keeper.uid, keeper.gid);
    platform::FileFacts now{};
    if (host.facts(file.get(), now) && now.uid == keeper.uid) {
      (void)host.fchmod(file.get(), layout_mode);
      return true;
    }
    // A run without root could not give it away: it stays the file of the
    // account that runs, and is kept as an account's file is.
    return keep_owners_mode(host, file, made, layout_mode, facts);
  }
  if (made) {
    (void)host.fchown(file.get(), keeper.uid, keeper.gid);
  } else if (facts.uid != keeper.uid) {
    return false;
  }
  return keep_owners_mode(host, file, made, layout_mode, facts);
}

bool plain_file_of(platform::MigrationHost& host, const platform::UniqueFd& file, uid_t uid) {
  platform::FileFacts facts{};
  return file.valid() && host.facts(file.get(), facts) && is_single_regular_file(facts) &&
         facts.uid == uid;
}

}  // namespace migration
