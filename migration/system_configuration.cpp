// The system's current files below the destination prefix, and the import
// of the system's legacy files into them.
//
// The destination may be a tree that an ordinary account can write (a
// volume it owns, its own home for an install "for me only"). The prefix is
// therefore resolved once, and everything below it is reached by
// descriptors without following a link; a current file is changed only when
// it is a regular file with one name. The system's imports run with the
// run's own rights on paths, so they run only when every folder on both
// paths, and the legacy file, could have been written by no one but root
// or the run's own account. In a tree an account owns, the files are that
// account's (current_file.h) and its imports run in a child that has become
// the account, as an account's own imports do.
#include "migration/current_file.h"
#include "migration/steps.h"
#include "migration/trust.h"
#include "platform/odbc_files.h"

namespace migration {

namespace {

using platform::FileFacts;
using platform::UniqueFd;

constexpr mode_t kSystemDirectoryMode = 0775;
constexpr uid_t kSystemOwner = platform::kSystemConfigOwner;

enum class MakeFolder { no, yes };

// The prefix as the steps use it: resolved, and empty for "/", so that a
// fixed absolute path can follow it.
struct SystemBase {
  platform::PathBuf path;
  bool found = false;
};

void resolve_base(platform::MigrationHost& host, std::string_view prefix, SystemBase& base) {
  platform::PathBuf given;
  if (!given.assign(prefix.empty() ? std::string_view("/") : prefix)) return;
  if (!host.resolve(given.c_str(), base.path)) return;
  if (base.path.view() == "/") base.path.clear();
  base.found = true;
}

// Who the system's files below the prefix belong to. In a tree an account
// owns, the driver manager later works with that account's rights alone, so
// the folder and files go to that account; root's own files there would
// only be files it cannot write. A tree whose top root owns is the system's,
// also where some folder above it is open to others: then no import runs.
FileKeeper keeper_below(const StepContext& context, const Folder& top) {
  FileFacts facts{};
  if (!top.fd.valid() || !context.host.facts(top.fd.get(), facts) || facts.uid == kSystemOwner) {
    return {kSystemOwner, kAdministratorsGroup, TreeKind::system};
  }
  return {facts.uid, facts.gid, TreeKind::account};
}

// Whose a file or folder this run makes is, and so the mode it is made
// with: the system's only when root makes it, since a run without root
// cannot give it away.
TreeKind made_for(const StepContext& context, const FileKeeper& keeper) {
  return context.run_user == keeper.uid ? keeper.tree : TreeKind::account;
}

// Makes sure the current file exists with its tree's mode and owner. True
// when it is a file the import may write: in the system's tree, a plain file
// in a trusted folder that is, after the change, written only by the
// trusted; in an account's tree, a plain file of the account's.
bool prepare_current_file(const StepContext& context, const Folder& odbc,
                          const ConfigurationPair& pair, const FileKeeper& keeper) {
  platform::MigrationHost& host = context.host;
  if (!odbc.fd.valid()) return false;
  const platform::OpenedFile opened =
      host.create_file_at(odbc.fd.get(), pair.current_name,
                          mode_to_make(platform::kSystemConfigMode, made_for(context, keeper)));
  const UniqueFd current(host, opened.fd);
  if (!settle_current_file(host, current, opened.made, keeper, platform::kSystemConfigMode)) {
    return false;
  }
  if (keeper.tree == TreeKind::account) return true;
  FileFacts facts{};
  return odbc.trusted && host.facts(current.get(), facts) &&
         written_only_by_trusted(facts, context.run_user, GroupWrite::administrators_only);
}

// The legacy file counts when it is a plain file that only the trusted
// could have written, in folders that only they could have changed. In an
// account's tree the import runs with the account's rights, so a plain file
// reached without a link is enough.
// One that is there and is left out gets a record saying why.
bool legacy_file_to_import(const StepContext& context, const Folder& library,
                           const ConfigurationPair& pair, TreeKind tree, const StepPaths& paths) {
  platform::MigrationHost& host = context.host;
  const Folder preferences =
      open_folder_below(host, library, "Preferences", context.run_user, GroupWrite::refused);
  if (!preferences.fd.valid()) return false;
  FileFacts facts{};
  const char* refusal = legacy_file_refusal(host, preferences.fd.get(), pair.legacy_name, facts);
  if (refusal == nullptr && tree == TreeKind::system && !preferences.trusted) {
    refusal = "a folder above it may be changed by others";
  }
  if (refusal == nullptr && tree == TreeKind::system &&
      !written_only_by_trusted(facts, context.run_user, GroupWrite::refused)) {
    refusal = "it may be written by others";
  }
  if (refusal == nullptr) return true;
  if (*refusal != '\0') record_skipped(context, paths, refusal);
  return false;
}

// The system's pair of a tree an account owns, imported as that account:
// with its groups and environment where the user database knows it, with
// no groups otherwise.
StepEnd import_as_keeper(const StepContext& context, const ConfigurationPair& pair,
                         const StepPaths& paths, const FileKeeper& keeper) {
  platform::UserEntry account{keeper.uid, keeper.gid, nullptr, nullptr};
  platform::UserEntry known{};
  if (context.host.user_by_id(keeper.uid, known)) {
    account.name = known.name;
    account.home = known.home;
  }
  return import(context, pair, paths, &account, ImportScope::system);
}

StepEnd system_step(const StepContext& context, const SystemBase& base,
                    const ConfigurationPair& pair, MakeFolder make_folder) {
  StepPaths paths;
  if (!paths.build(base.path.view(), pair)) return StepEnd::stage_goes_on;
  platform::MigrationHost& host = context.host;

  const Folder top = open_absolute_folder(host, base.path.view(), context.run_user);
  const Folder library =
      open_folder_below(host, top, "Library", context.run_user, GroupWrite::refused);
  if (!library.fd.valid()) return StepEnd::stage_goes_on;
  const FileKeeper keeper = keeper_below(context, top);
  if (make_folder == MakeFolder::yes) {
    (void)host.make_directory_at(library.fd.get(), "ODBC",
                                 mode_to_make(kSystemDirectoryMode, made_for(context, keeper)));
  }
  const Folder odbc =
      open_folder_below(host, library, "ODBC", context.run_user, GroupWrite::administrators_only);
  if (keeper.tree == TreeKind::account && odbc.fd.valid()) {
    (void)host.fchown(odbc.fd.get(), keeper.uid, keeper.gid);
  }
  if (!prepare_current_file(context, odbc, pair, keeper)) return StepEnd::stage_goes_on;
  if (!legacy_file_to_import(context, library, pair, keeper.tree, paths)) {
    return StepEnd::stage_goes_on;
  }
  if (keeper.tree == TreeKind::account) return import_as_keeper(context, pair, paths, keeper);
  return import(context, pair, paths, nullptr, ImportScope::system);
}

}  // namespace

StepEnd system_steps(const StepContext& context, std::string_view prefix) {
  SystemBase base;
  resolve_base(context.host, prefix, base);
  if (!base.found) return StepEnd::stage_goes_on;
  if (system_step(context, base, kDataSources, MakeFolder::yes) == StepEnd::fork_failed) {
    return StepEnd::fork_failed;
  }
  return system_step(context, base, kDrivers, MakeFolder::no);
}

}  // namespace migration
