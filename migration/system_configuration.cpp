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
// or the run's own account.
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

// Who the system's files below the prefix belong to. In a tree another
// account can change, the driver manager later works with that account's
// rights alone, so the folder and files go to the account that owns the
// destination; root's own files there would only be files it cannot write.
struct SystemOwner {
  uid_t uid = kSystemOwner;
  gid_t gid = kAdministratorsGroup;
  bool is_the_trees = false;
};

SystemOwner owner_below(const StepContext& context, const Folder& top) {
  FileFacts facts{};
  if (top.trusted || !top.fd.valid() || !context.host.facts(top.fd.get(), facts) ||
      facts.uid == kSystemOwner) {
    return {};
  }
  return {facts.uid, facts.gid, true};
}

// Makes sure the current file exists with the system's mode and owner.
// True when it is a file the system's import may write: a plain file in a
// trusted folder that is, after the change, written only by the trusted.
bool prepare_current_file(const StepContext& context, const Folder& odbc,
                          const ConfigurationPair& pair, const SystemOwner& owner) {
  platform::MigrationHost& host = context.host;
  if (!odbc.fd.valid()) return false;
  const UniqueFd current(
      host, host.create_file_at(odbc.fd.get(), pair.current_name, platform::kSystemConfigMode));
  FileFacts facts{};
  if (!current.valid() || !host.facts(current.get(), facts) || !is_single_regular_file(facts)) {
    return false;
  }
  (void)host.fchmod(current.get(), platform::kSystemConfigMode);
  (void)host.fchown(current.get(), owner.uid, owner.gid);
  return odbc.trusted && host.facts(current.get(), facts) &&
         written_only_by_trusted(facts, context.run_user, GroupWrite::administrators_only);
}

// The legacy file counts when it is a plain file that only the trusted
// could have written, in folders that only they could have changed.
bool trusted_legacy_file(const StepContext& context, const Folder& library,
                         const ConfigurationPair& pair) {
  platform::MigrationHost& host = context.host;
  const Folder preferences =
      open_folder_below(host, library, "Preferences", context.run_user, GroupWrite::refused);
  if (!preferences.trusted) return false;
  const UniqueFd legacy(host, host.open_file_at(preferences.fd.get(), pair.legacy_name));
  FileFacts facts{};
  return legacy.valid() && host.facts(legacy.get(), facts) && is_single_regular_file(facts) &&
         written_only_by_trusted(facts, context.run_user, GroupWrite::refused);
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
  if (make_folder == MakeFolder::yes) {
    (void)host.make_directory_at(library.fd.get(), "ODBC", kSystemDirectoryMode);
  }
  const Folder odbc =
      open_folder_below(host, library, "ODBC", context.run_user, GroupWrite::administrators_only);
  const SystemOwner owner = owner_below(context, top);
  if (owner.is_the_trees && odbc.fd.valid()) (void)host.fchown(odbc.fd.get(), owner.uid, owner.gid);
  if (!prepare_current_file(context, odbc, pair, owner)) return StepEnd::stage_goes_on;
  if (!trusted_legacy_file(context, library, pair)) return StepEnd::stage_goes_on;
  return import(context, pair, paths, nullptr);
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
