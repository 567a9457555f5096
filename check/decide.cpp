/*
 * Turns what an inspection recorded into findings, each with a severity, the driver manager
 * concerned, what is wrong and what to do. decide() makes one Decider and feeds it each manager's
 * view and then the legacy files. Decider::manager() first stores the manager's name and whether
 * the setup uses it, because add() applies both to the findings that follow. exit_status() reduces
 * the list to the program's status, and the remaining functions word modes, roles, severities and
 * library faults.
 */
#include "check/decide.h"

#include <sys/stat.h>

#include <cstdio>

namespace check {

namespace {

constexpr const char* kRunSetup = "run zephrane-odbc-setup again";
// Each setup run adds one use to a driver manager's usage count: where the
// drivers are registered with one that counts, the advice takes it back.
constexpr const char* kTakeTheUseBack = ", then zephrane-odbc-remove to take back the use it adds";
constexpr const char* kImportsEveryAccount = " as root, which imports every account's legacy files";
constexpr const char* kReinstall =
    "reinstall the Halvoren Zephrane ODBC drivers package, then run zephrane-odbc-setup";

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Numeric, as in "0:0", a form chown accepts, so the same text serves both the finding and the
// advice.
std::string owner_text(uid_t uid, gid_t gid) {
  return std::to_string(uid) + ":" + std::to_string(gid);
}

// Appends to a vector it only refers to, so the caller's vector must outlive it. The advice texts
// are fixed at construction, while manager_ and used_ change from one view to the next.
class Decider {
 public:
  Decider(std::vector<Finding>& findings, bool setup_adds_a_use)
      : findings_(findings),
        run_setup_(advice_to_run_setup("", setup_adds_a_use)),
        run_setup_for_accounts_(advice_to_run_setup(kImportsEveryAccount, setup_adds_a_use)),
        reinstall_(std::string(kReinstall) + (setup_adds_a_use ? kTakeTheUseBack : "")) {}

  void manager(const ManagerView& view);
  void legacy(const LegacyFile& file);

 private:
  void add(Severity severity, std::string what, std::string action) {
    // Another driver manager's view is told, but the setup did not
    // register with it: nothing there fails the check.
    if (severity == Severity::problem && !used_) severity = Severity::warning;
    // The name is copied into the finding, since the next call of manager() or legacy() overwrites
    // manager_.
    findings_.push_back({severity, manager_, std::move(what), std::move(action)});
  }
  void file(const FileUse& use);
  void driver(const DriverView& driver, const ManagerView& view);
  bool library_entry(Severity severity, const std::string& name, const std::string& registry,
                     const char* key, const char* kind, const std::optional<Library>& library);
  void driver_library(const std::string& name, const DriverView& driver);
  void data_source(const DataSource& source);

  // With a use to take back and no extra wording this gives "run zephrane-odbc-setup again, then
  // zephrane-odbc-remove to take back the use it adds". The text in `how` goes between the two
  // steps.
  static std::string advice_to_run_setup(const char* how, bool setup_adds_a_use) {
    return std::string(kRunSetup) + how + (setup_adds_a_use ? kTakeTheUseBack : "");
  }

  std::vector<Finding>& findings_;
  const std::string run_setup_;
  const std::string run_setup_for_accounts_;
  const std::string reinstall_;
  // Empty for findings that belong to no driver manager, such as those on legacy files.
  std::string manager_;
  bool used_ = true;
};

std::string where(const DataSource& source) {
  if (source.system) return "system data source " + quoted(source.name);
  return "user data source " + quoted(source.name) +
         (source.account.empty() ? "" : " of " + source.account);
}

// Every state but a regular file returns from the switch, so mode, owner and line length are
// judged only for regular files. Links, irregular files and oversized ones are problems whoever
// makes them, whereas missing and unreadable ones depend on made_by_setup.
void Decider::file(const FileUse& use) {
  const ConfigFile& file = *use.file;
  const std::string name = std::string(role_name(use.role)) + " file " + file.path;
  switch (file.seen.found) {
    case platform::Found::missing:
      // A file the setup does not make may be absent, and then nothing is reported.
      if (use.made_by_setup) add(Severity::problem, name + " is missing", run_setup_);
      return;
    case platform::Found::link:
      add(Severity::problem, name + " is a symbolic link and was not read",
          "replace the link with the file it names, then " + run_setup_);
      return;
    case platform::Found::not_regular:
      add(Severity::problem, name + " is not a regular file and was not read",
          "remove it, then " + run_setup_);
      return;
    case platform::Found::too_large:
      // Shifting by 20 divides by 1048576, so the limit is told in whole megabytes, rounded down.
      add(Severity::problem,
          name + " is larger than " + std::to_string(kMaxConfigFileBytes >> 20) +
              " MB and was not read",
          "shorten it");
      return;
    case platform::Found::unreadable:
      // Another account's file may well be closed to an ordinary account.
      add(use.made_by_setup ? Severity::problem : Severity::warning, name + " cannot be read",
          "run the check as root, or mend its permissions");
      return;
    case platform::Found::regular: break;
  }
  // as_expected() is true when no expectation is recorded, so a false result means that `expected`
  // holds a value and can be dereferenced.
  if (!file.as_expected()) {
    const ExpectedAttributes& expected = *file.expected;
    const std::string seen = name + " has mode " + octal_mode(file.seen.mode) + " and owner " +
                             owner_text(file.seen.uid, file.seen.gid);
    // Only the files this kind of run makes are the setup's to keep right.
    const Severity severity = use.made_by_setup ? Severity::problem : Severity::warning;
    // Here only the owner and the write bits of group and others count, so the advice names no
    // exact mode and no group.
    if (expected.keeps_owners_mode) {
      add(severity,
          seen + ", not owner " + std::to_string(expected.uid) + " without group or other write",
          "chmod go-w and chown " + std::to_string(expected.uid) + " it");
    } else {
      // For a file seen as 0600 1000:20 where 0644 0:0 is expected, this reads "has mode 0600 and
      // owner 1000:20, not 0644 0:0".
      add(severity,
          seen + ", not " + octal_mode(expected.mode) + " " +
              owner_text(expected.uid, expected.gid),
          "chmod " + octal_mode(expected.mode) + " and chown " +
              owner_text(expected.uid, expected.gid) + " it, or " + run_setup_);
    }
  }
  // Wrong attributes above do not end the method, so one file can yield both findings.
  if (file.read && file.content.has_cut_lines()) {
    add(Severity::warning,
        name + " has lines longer than " + std::to_string(INI_LINE_SIZE - 1) +
            " bytes, read cut short",
        "shorten those lines");
  }
}

// Without a section the entries below would all be reported as missing too, so that one finding
// stands for them.
void Decider::driver(const DriverView& driver, const ManagerView& view) {
  const std::string name = quoted(std::string(driver.row->name));
  if (!driver.has_section) {
    add(Severity::problem, name + " is not registered in " + driver.registry, run_setup_);
    return;
  }
  // An unset `listed` means there is no answer to judge, and only an explicit false is reported.
  // The library checks still follow.
  if (driver.listed && !*driver.listed) {
    add(Severity::problem,
        name + " has no \"ODBC Drivers\" entry in " + driver.registry + ", which " +
            view.manager->display_name + " lists its drivers by",
        run_setup_);
  }
  // A false result guarantees that driver.driver is set and its library has no trouble, which
  // driver_library() relies on when it dereferences it.
  if (!library_entry(Severity::problem, name, driver.registry, "Driver", "driver", driver.driver)) {
    driver_library(name, driver);
  }
  (void)library_entry(Severity::warning, name, driver.registry, "Setup", "setup", driver.setup);
}

// A Driver or Setup entry that is missing or leads to no loadable library;
// false when it is neither.
bool Decider::library_entry(Severity severity, const std::string& name, const std::string& registry,
                            const char* key, const char* kind,
                            const std::optional<Library>& library) {
  // A missing entry is mended by running the setup, but a library that is itself at fault needs
  // the package reinstalled, hence the two different advices.
  if (!library) {
    add(severity, name + " has no " + key + " entry in " + registry, run_setup_);
    return true;
  }
  const std::string trouble = library_trouble(*library);
  if (trouble.empty()) return false;
  add(severity, name + "'s " + kind + " library " + library->path + " " + trouble, reinstall_);
  return true;
}

// A loadable driver library that still keeps applications or this
// destination from it.
void Decider::driver_library(const std::string& name, const DriverView& driver) {
  // Mode 0750 is reported here and 0755 is not. Only one of the two warnings is given per driver,
  // so a path that differs from the expected one shows up only once others can read the library.
  // An empty expected path skips that comparison.
  if ((driver.driver->look.seen.mode & S_IROTH) == 0) {
    // Root reads anything; the programs that load the driver run as
    // ordinary accounts.
    add(Severity::warning,
        name + "'s driver library " + driver.driver->path + " has mode " +
            octal_mode(driver.driver->look.seen.mode) + ", which other accounts cannot read",
        "chmod a+r it");
  } else if (!driver.expected_driver_path.empty() &&
             driver.driver->path != driver.expected_driver_path) {
    add(Severity::warning,
        name + "'s Driver " + driver.driver->path + " is not this destination's " +
            driver.expected_driver_path,
        run_setup_);
  }
}

// The checks run from the most basic to the most specific and stop at the first that fails, so a
// data source yields at most one finding.
void Decider::data_source(const DataSource& source) {
  const std::string name = where(source) + " in " + source.file;
  // source.driver is used as an index without a check, so it must lie within kDriverTable.
  const std::string driver(registration::kDriverTable[source.driver].name);
  if (!source.driver_value) {
    add(Severity::problem, name + " has no Driver entry",
        "set Driver in [" + source.name + "] to " + quoted(driver) + "'s library, or " +
            run_setup_);
    return;
  }
  // The Driver entry has a value but no library was found for it, so the value is reported as the
  // name of an unregistered driver.
  if (!source.library) {
    add(Severity::problem,
        name + " names driver " + quoted(*source.driver_value) + ", which is not registered",
        run_setup_);
    return;
  }
  // When the data source already points at the registered library, that library itself is broken
  // and must be reinstalled. Otherwise pointing the entry at the registered one is enough.
  if (const std::string trouble = library_trouble(*source.library); !trouble.empty()) {
    add(Severity::problem, name + ": its Driver " + source.library->path + " " + trouble,
        source.points_at_registered
            ? reinstall_
            : "point its Driver at the registered library, or " + run_setup_);
    return;
  }
  // Reached only when the library has no trouble of its own: it could be loaded, but it is not the
  // one registered for this driver.
  if (!source.points_at_registered) {
    add(Severity::problem,
        name + ": its Driver " + *source.driver_value + " is not the registered library of " +
            quoted(driver),
        "point its Driver at the registered library, or " + run_setup_);
  }
}

// The name and the used flag must be set before the loops, or add() would label and grade these
// findings by the previous view.
void Decider::manager(const ManagerView& view) {
  manager_ = view.manager->display_name;
  used_ = view.used_by_setup;
  for (const FileUse& use : view.files) file(use);
  for (const DriverView& each : view.drivers) driver(each, view);
  for (const DataSource& source : view.data_sources) data_source(source);
  for (const OtherDataSource& other : view.other_data_sources) {
    const std::string name = (other.system ? "system" : "user") + std::string(" data source ") +
                             quoted(other.name) + " in " + other.file;
    // An empty `missing` means that the driver's name leads to no registration; otherwise it holds
    // the path of the absent library. Both are notes, which never change the exit status, since
    // these drivers belong to other vendors.
    if (other.missing.empty()) {
      add(Severity::note,
          name + " names driver " + quoted(other.driver_value) + ", which is not registered",
          "ask that driver's vendor");
    } else {
      add(Severity::note, name + ": its driver library " + other.missing + " is missing",
          "ask that driver's vendor");
    }
  }
}

// Legacy files belong to no driver manager, so the state left by the last view is reset first.
void Decider::legacy(const LegacyFile& file) {
  manager_.clear();
  used_ = true;
  std::string sections;
  for (const std::string& section : file.missing_sections) {
    // The separator goes before each name but the first, so sections a and b become "a", "b".
    sections += (sections.empty() ? "" : ", ") + quoted(section);
  }
  // An account's own legacy file needs the advice to run the setup as root, as that run imports
  // every account's files.
  add(Severity::warning,
      "legacy file " + file.path + " holds " + sections + ", not in " + file.current,
      file.system ? run_setup_ : run_setup_for_accounts_);
}

// True when a setup run followed by one removal leaves the drivers as they
// are but for what the setup mends: the driver manager the setup uses counts
// uses, and both drivers are registered with it. With one of them missing,
// that removal would take away again the registration the setup made.
bool setup_adds_a_use(const Inspection& inspection) {
  // The first view used by the setup decides, and the later ones are not looked at. An empty
  // driver list gives false as well, since the loop below would otherwise find nothing to object
  // to.
  for (const ManagerView& view : inspection.managers) {
    if (!view.used_by_setup) continue;
    if (!view.manager->counts_usage || view.drivers.empty()) return false;
    for (const DriverView& driver : view.drivers) {
      if (!driver.has_section) return false;
    }
    return true;
  }
  return false;
}

}  // namespace

bool ConfigFile::as_expected() const {
  // Files that are missing, links or otherwise not regular pass here, because Decider::file()
  // reports those states itself.
  if (!expected || seen.found != platform::Found::regular) return true;
  // The mask drops the file type but keeps the setuid, setgid and sticky bits: 0100644 becomes
  // 0644, while 04644 stays different from 0644.
  const mode_t bits = seen.mode & 07777;
  // In this case 0600 and 0644 both pass and 0664 fails. The group is not compared.
  if (expected->keeps_owners_mode) {
    // Every ordinary account shares a group: write by group or others lets
    // the next account in.
    return (bits & (S_IWGRP | S_IWOTH)) == 0 && seen.uid == expected->uid;
  }
  return bits == expected->mode && seen.uid == expected->uid && seen.gid == expected->gid;
}

std::vector<Finding> decide(const Inspection& inspection) {
  std::vector<Finding> findings;
  Decider decider(findings, setup_adds_a_use(inspection));
  // Pushed directly rather than through add(), as there is no manager to name. The legacy files
  // are still judged afterwards.
  if (inspection.managers.empty()) {
    findings.push_back({Severity::problem, "", "no supported ODBC driver manager is installed",
                        "install unixODBC (libodbcinst2) or iODBC (libiodbc2), then run "
                        "zephrane-odbc-setup"});
  }
  for (const ManagerView& view : inspection.managers) decider.manager(view);
  for (const LegacyFile& file : inspection.legacy_files) decider.legacy(file);
  return findings;
}

// Warnings and notes leave the status healthy. Problems of a manager the setup does not use have
// already been lowered to warnings by add().
int exit_status(const std::vector<Finding>& findings) {
  for (const Finding& finding : findings) {
    if (finding.severity == Severity::problem) return kProblemsFound;
  }
  return kHealthy;
}

const char* severity_name(Severity severity) {
  switch (severity) {
    case Severity::problem: return "problem";
    case Severity::warning: return "warning";
    case Severity::note: return "note";
  }
  // Reached only by a value outside the enumeration, which is then named as the gravest severity.
  return "problem";
}

const char* role_name(FileRole role) {
  switch (role) {
    case FileRole::system_data_sources: return "system odbc.ini";
    case FileRole::system_drivers: return "system odbcinst.ini";
    case FileRole::user_data_sources: return "user odbc.ini";
    case FileRole::user_drivers: return "user odbcinst.ini";
  }
  return "system odbc.ini";
}

std::string octal_mode(mode_t mode) {
  // The mask limits the value to four octal digits, so with the terminating zero it takes five of
  // the eight bytes.
  char text[8];
  std::snprintf(text, sizeof text, "%04o", unsigned(mode & 07777));
  return text;
}

// Returns an empty string when nothing is wrong. Otherwise the text is a predicate that callers
// put straight after the library's path.
std::string library_trouble(const Library& library) {
  // The path is judged first, so a bare name such as "libx.so" is reported as not absolute
  // whatever the look at the file recorded.
  if (library.path.empty() || library.path.front() != '/') return "is not an absolute path";
  switch (library.look.seen.found) {
    case platform::Found::missing: return "is missing";
    case platform::Found::not_regular: return "is not a regular file";
    case platform::Found::unreadable: return "cannot be read";
    // These states are no trouble in themselves; the ELF verdict below decides.
    case platform::Found::link:
    case platform::Found::too_large:
    case platform::Found::regular: break;
  }
  switch (library.look.verdict) {
    case platform::ElfVerdict::shared_object: return "";
    case platform::ElfVerdict::not_elf: return "is not an ELF file";
    case platform::ElfVerdict::truncated: return "is a cut-short ELF file";
    case platform::ElfVerdict::other_class: return "is built for another word size (32/64-bit)";
    case platform::ElfVerdict::other_byte_order: return "is built for another byte order";
    case platform::ElfVerdict::other_machine: return "is built for another architecture";
    case platform::ElfVerdict::not_shared_object: return "is not a shared library";
  }
  return "is not an ELF file";
}

}  // namespace check
