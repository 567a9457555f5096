/*
 * Builds the check's text for a person as one string. text_report walks the managers in order and
 * writes a block for each: its files, its drivers, their data sources, then the findings that
 * carry its display name. Findings tied to no manager follow, and a verdict counted over all
 * findings closes the text. The helpers format one item each from what the inspection recorded;
 * file_line leaves the line break to its caller, while the driver and data source helpers end
 * their own lines.
 */
#include "check/json_text.h"
#include "check/report.h"

namespace check {

namespace {

std::string file_line(const FileUse& use) {
  const ConfigFile& file = *use.file;
  std::string line = "  " + std::string(role_name(use.role));
  if (!use.account.empty()) line += " (" + printable(use.account) + ")";
  line += ": " + printable(file.path) + ": ";
  // Mode, owner and the comparison with the setup are given for a regular file only; for anything
  // else the line ends with what was found.
  if (file.seen.found != platform::Found::regular)
    return line + platform::found_name(file.seen.found);
  line += octal_mode(file.seen.mode) + " " + std::to_string(file.seen.uid) + ":" +
          std::to_string(file.seen.gid);
  if (file.expected)
    line += file.as_expected() ? ", as the setup leaves it" : ", not as the setup leaves it";
  return line;
}

// Drops the first word of the trouble text to fit it in parentheses: "is missing" would become
// "(missing)". A text without a space stays whole, since npos + 1 wraps to 0.
std::string library_words(const Library& library) {
  const std::string trouble = library_trouble(library);
  return printable(library.path) + (trouble.empty()
                                        ? " (ELF shared object of this machine)"
                                        : " (" + trouble.substr(trouble.find(' ') + 1) + ")");
}

std::string driver_lines(const DriverView& driver) {
  std::string lines = "  \"" + std::string(driver.row->name) + "\": ";
  if (!driver.has_section) return lines + "not registered\n";
  lines += "registered";
  // An unset listing or usage count adds nothing, which keeps "not known" apart from "not listed"
  // and from a count of 0.
  if (driver.listed) lines += *driver.listed ? ", listed" : ", not listed";
  if (driver.usage_count) lines += ", usage count " + std::to_string(*driver.usage_count);
  lines += "\n";
  if (driver.driver) lines += "    Driver " + library_words(*driver.driver) + "\n";
  if (driver.setup) lines += "    Setup  " + library_words(*driver.setup) + "\n";
  return lines;
}

std::string data_source_line(const DataSource& source) {
  std::string line = "  \"" + printable(source.name) + "\"";
  if (source.is_default) line += " (the default)";
  line += source.system ? ", system" : ", user";
  if (!source.account.empty()) line += " of " + printable(source.account);
  line += source.driver == 0 ? ", ANSI driver" : ", Unicode driver";
  line += ": Driver " + (source.driver_value ? printable(*source.driver_value) : "(none)");
  line += source.points_at_registered ? ", the registered library" : ", not the registered library";
  return line + "\n";
}

}  // namespace

std::string text_report(const Inspection& inspection, const std::vector<Finding>& findings) {
  std::string out;
  for (const ManagerView& view : inspection.managers) {
    out += std::string(view.manager->display_name) +
           (view.used_by_setup ? " (the driver manager zephrane-odbc-setup uses)"
                               : " (also installed)") +
           ", " + (view.user_mode ? "user" : "system") + " mode\n";
    for (const FileUse& use : view.files) out += file_line(use) + "\n";
    // The path comes from the first driver, so the heading relies on a view's drivers sharing one
    // registry; the empty test guards front().
    out += "Drivers in " + printable(view.drivers.empty() ? "" : view.drivers.front().registry) +
           ":\n";
    for (const DriverView& driver : view.drivers) out += driver_lines(driver);
    out += "Data sources of these drivers: " + std::to_string(view.data_sources.size()) + "\n";
    for (const DataSource& source : view.data_sources) out += data_source_line(source);
    for (const Finding& finding : findings) {
      // Matched by exact text, so a finding must carry the display name unchanged to appear in
      // this block.
      if (finding.manager != view.manager->display_name) continue;
      out += std::string(severity_name(finding.severity)) + ": " + printable(finding.what) + ": " +
             printable(finding.action) + "\n";
    }
    out += "\n";
  }
  std::size_t problems = 0;
  for (const Finding& finding : findings) {
    // Counted before the skip below, so problems already printed under a manager are included: one
    // there and one without a manager give "2 problems found."
    if (finding.severity == Severity::problem) ++problems;
    if (!finding.manager.empty()) continue;
    out += std::string(severity_name(finding.severity)) + ": " + printable(finding.what) + ": " +
           printable(finding.action) + "\n";
  }
  // Only problems decide the verdict; findings of another severity can stand above "Healthy".
  out += problems == 0
             ? "Healthy: both drivers are registered and every data source of theirs "
               "points at a library of this machine.\n"
             : std::to_string(problems) + (problems == 1 ? " problem" : " problems") + " found.\n";
  return out;
}

}  // namespace check
