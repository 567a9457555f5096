#include "migration/current_file.h"

#include <sys/stat.h>

#include "migration/trust.h"

namespace migration {

namespace {

constexpr mode_t kWriteByOthers = S_IWGRP | S_IWOTH;
constexpr mode_t kPermissionBits = 07777;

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
    (void)host.fchmod(file.get(), layout_mode);
    return true;
  }
  if (made) {
    (void)host.fchown(file.get(), keeper.uid, keeper.gid);
    (void)host.fchmod(file.get(), mode_to_make(layout_mode, keeper.tree));
    return true;
  }
  if (facts.uid != keeper.uid) return false;
  const mode_t chosen = facts.mode & kPermissionBits;
  if ((chosen & kWriteByOthers) != 0) (void)host.fchmod(file.get(), chosen & ~kWriteByOthers);
  return true;
}

bool plain_file_of(platform::MigrationHost& host, const platform::UniqueFd& file, uid_t uid) {
  platform::FileFacts facts{};
  return file.valid() && host.facts(file.get(), facts) && is_single_regular_file(facts) &&
         facts.uid == uid;
}

}  // namespace migration
