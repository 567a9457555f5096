// The JSON form of the report. Every string goes through
// append_json_string; the field names and the enumerations are the
// schema's (zephrane-odbc-check.schema.json), which the tests hold the
// output to.
#include "check/json_text.h"
#include "check/report.h"

namespace check {

namespace {

// Writes JSON text as the calls come, so the order of calls is the order of the output. first_
// tells whether the next item goes without a comma: open and key set it, values and close clear
// it. In a fresh object, key "a", number 1, key "b", null give "a":1,"b":null. Nothing checks that
// brackets match or that a key gets exactly one value; the callers must see to both.
class Json {
 public:
  std::string out;

  void open(char bracket) {
    comma();
    out += bracket;
    first_ = true;
  }
  void close(char bracket) {
    // Even an empty container clears first_: it was itself an item of its parent, so whatever
    // follows it there needs a comma.
    out += bracket;
    first_ = false;
  }
  void key(std::string_view name) {
    comma();
    append_json_string(out, name);
    out += ':';
    // The next call writes this key's value, which must follow the colon without a comma.
    first_ = true;
  }
  void string(std::string_view text) {
    comma();
    append_json_string(out, text);
  }
  void number(long long value) {
    comma();
    out += std::to_string(value);
  }
  void boolean(bool value) {
    comma();
    out += value ? "true" : "false";
  }
  void null() {
    comma();
    out += "null";
  }

  void field(std::string_view name, std::string_view text) { key(name), string(text); }
  // Without this a literal would convert to bool, not to a view.
  void field(std::string_view name, const char* text) { key(name), string(text); }
  void field(std::string_view name, bool value) { key(name), boolean(value); }
  // An int or a uid_t converts equally well to bool and to long long, which makes the call
  // ambiguous, so callers cast to long long first.
  void field(std::string_view name, long long value) { key(name), number(value); }
  void field(std::string_view name, const std::string& text) { key(name), string(text); }
  void optional_field(std::string_view name, const std::optional<std::string>& text) {
    key(name);
    text ? string(*text) : null();
  }
  // An account's name, or null for the system's and the destination's.
  void account(const std::string& name) {
    key("account");
    name.empty() ? null() : string(name);
  }

 private:
  void comma() {
    if (!first_) out += ',';
    first_ = false;
  }
  bool first_ = true;
};

const char* role_id(FileRole role) {
  switch (role) {
    case FileRole::system_data_sources: return "system-data-sources";
    case FileRole::system_drivers: return "system-drivers";
    case FileRole::user_data_sources: return "user-data-sources";
    case FileRole::user_drivers: return "user-drivers";
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new role has no name here.
  return "system-data-sources";
}

void library(Json& json, std::string_view name, const std::optional<Library>& library) {
  json.key(name);
  if (!library) return json.null();
  json.open('{');
  json.field("path", library->path);
  json.field("state", platform::found_name(library->look.seen.found));
  json.field("through_link", library->look.through_link);
  json.key("elf");
  // The verdict is given for a regular file alone. For anything else elf is null, and loadable,
  // which also demands a regular file, is false.
  if (library->look.seen.found == platform::Found::regular) {
    json.string(platform::elf_verdict_name(library->look.verdict));
  } else {
    json.null();
  }
  json.field("loadable", library->loadable());
  json.close('}');
}

void file(Json& json, const FileUse& use) {
  const ConfigFile& file = *use.file;
  json.open('{');
  json.field("role", role_id(use.role));
  json.account(use.account);
  json.field("path", file.path);
  json.field("state", platform::found_name(file.seen.found));
  // Any state but missing gets its mode and owner, so a file that load_at marked unreadable or too
  // large still shows them.
  const bool there = file.seen.found != platform::Found::missing;
  json.key("mode");
  there ? json.string(octal_mode(file.seen.mode)) : json.null();
  json.key("uid");
  there ? json.number(file.seen.uid) : json.null();
  json.key("gid");
  there ? json.number(file.seen.gid) : json.null();
  json.key("expected");
  if (file.expected) {
    json.open('{');
    json.key("modes");
    // A list of one. Where keeps_owners_mode is true other modes can be right too, so a reader of
    // the report should go by as_expected, not by comparing with this list.
    json.open('[');
    json.string(octal_mode(file.expected->mode));
    json.close(']');
    json.key("keeps_owners_mode");
    json.boolean(file.expected->keeps_owners_mode);
    json.field("uid", static_cast<long long>(file.expected->uid));
    json.field("gid", static_cast<long long>(file.expected->gid));
    json.close('}');
  } else {
    json.null();
  }
  json.key("as_expected");
  // Null where nothing is judged: no expectation, or not a regular file. A file over the size
  // limit is no longer marked regular by load_at, so it gets null here although its mode is shown
  // above.
  file.expected&& file.seen.found == platform::Found::regular ? json.boolean(file.as_expected())
                                                              : json.null();
  json.close('}');
}

// `index` is the driver's position in view.drivers, which follows the driver table: 0 is reported
// as ANSI, any other as Unicode. row must point at its table row.
void driver(Json& json, const DriverView& driver, std::size_t index) {
  json.open('{');
  json.field("name", driver.row->name);
  json.field("kind", index == 0 ? "ansi" : "unicode");
  json.field("registry", driver.registry);
  // Where no list is kept, `listed` is empty and the section alone decides. A section with
  // `listed` false gives false; the next two fields show which half is absent.
  json.field("registered", driver.has_section && driver.listed.value_or(true));
  json.field("section", driver.has_section);
  json.key("listed");
  driver.listed ? json.boolean(*driver.listed) : json.null();
  library(json, "driver", driver.driver);
  library(json, "setup", driver.setup);
  json.key("usage_count");
  driver.usage_count ? json.number(*driver.usage_count) : json.null();
  json.close('}');
}

// The fields a data source of ours and another vendor's begin with.
void open_data_source(Json& json, const std::string& name, bool system, const std::string& account,
                      const std::string& file) {
  // The object is left open: the caller adds its own fields and must close it.
  json.open('{');
  json.field("name", name);
  json.field("scope", system ? "system" : "user");
  json.account(account);
  json.field("file", file);
}

void data_source(Json& json, const DataSource& source) {
  open_data_source(json, source.name, source.system, source.account, source.file);
  json.field("driver", source.driver == 0 ? "ansi" : "unicode");
  json.optional_field("listed_as", source.listed_as);
  json.optional_field("driver_value", source.driver_value);
  library(json, "library", source.library);
  json.field("points_at_registered", source.points_at_registered);
  json.field("default", source.is_default);
  json.close('}');
}

void other_data_source(Json& json, const OtherDataSource& other) {
  open_data_source(json, other.name, other.system, other.account, other.file);
  json.field("driver_value", other.driver_value);
  json.key("missing");
  // An empty path means the driver is not registered, so there is no file to name.
  other.missing.empty() ? json.null() : json.string(other.missing);
  json.close('}');
}

void manager(Json& json, const ManagerView& view) {
  json.open('{');
  json.field("name", view.manager->display_name);
  json.field("id", view.manager->name);
  json.field("library", view.manager->library_path);
  json.field("used_by_setup", view.used_by_setup);
  json.field("mode", view.user_mode ? "user" : "system");
  json.field("lists_drivers", view.manager->lists_drivers);
  json.field("counts_usage", view.manager->counts_usage);
  json.key("files");
  json.open('[');
  for (const FileUse& use : view.files) file(json, use);
  json.close(']');
  json.key("drivers");
  json.open('[');
  // By index, because driver() derives the kind from the position; leaving out an entry would
  // mislabel the ones after it.
  for (std::size_t i = 0; i < view.drivers.size(); ++i) driver(json, view.drivers[i], i);
  json.close(']');
  json.key("data_sources");
  json.open('[');
  for (const DataSource& source : view.data_sources) data_source(json, source);
  json.close(']');
  json.key("other_data_sources");
  json.open('[');
  for (const OtherDataSource& other : view.other_data_sources) other_data_source(json, other);
  json.close(']');
  json.close('}');
}

}  // namespace

std::string json_report(const Inspection& inspection, const std::vector<Finding>& findings) {
  Json json;
  // Some 500 bytes a data source: grown once, not doubled a dozen times over
  // a megabyte.
  std::size_t data_sources = 0;
  for (const ManagerView& view : inspection.managers) data_sources += view.data_sources.size();
  // For 1000 data sources this is 65536 + 640000 = 705536 bytes. The fixed part is for the rest of
  // the report. It is a starting size, not a limit: longer output still grows the string.
  json.out.reserve(64 * 1024 + data_sources * 640);
  json.open('{');
  json.field("program", "zephrane-odbc-check");
  json.field("version", ZEPHRANE_VERSION);
  // main returns the result of the same function, so this field and the process's exit status
  // agree once the report has been written.
  const int status = exit_status(findings);
  json.field("healthy", status == kHealthy);
  json.field("exit_status", static_cast<long long>(status));
  json.optional_field("destination", inspection.destination);
  json.field("running_account", inspection.running_account);
  json.field("all_accounts", inspection.all_accounts);
  json.key("driver_managers");
  json.open('[');
  for (const ManagerView& view : inspection.managers) manager(json, view);
  json.close(']');
  json.key("legacy_files");
  json.open('[');
  for (const LegacyFile& legacy : inspection.legacy_files) {
    json.open('{');
    json.field("scope", legacy.system ? "system" : "user");
    json.account(legacy.account);
    json.field("path", legacy.path);
    json.field("current", legacy.current);
    // When this is false, missing_sections holds every legacy section that has entries and is not
    // a list section, since inspect_legacy had nothing to compare them with.
    json.field("current_read", legacy.current_read);
    json.key("missing_sections");
    json.open('[');
    for (const std::string& section : legacy.missing_sections) json.string(section);
    json.close(']');
    json.close('}');
  }
  json.close(']');
  json.key("skipped_accounts");
  json.open('[');
  for (const SkippedAccount& skipped : inspection.skipped_accounts) {
    json.open('{');
    json.field("name", skipped.name);
    json.field("home", skipped.home);
    json.field("reason", skipped.reason);
    json.close('}');
  }
  json.close(']');
  json.key("findings");
  json.open('[');
  for (const Finding& finding : findings) {
    json.open('{');
    json.field("severity", severity_name(finding.severity));
    json.key("driver_manager");
    finding.manager.empty() ? json.null() : json.string(finding.manager);
    json.field("what", finding.what);
    json.field("action", finding.action);
    json.close('}');
  }
  json.close(']');
  json.close('}');
  // This is the only raw line break in the output, as append_json_string escapes those inside
  // strings: the whole report is one line.
  return json.out + "\n";
}

}  // namespace check
