// What the facts of a check mean, on records built by hand: one healthy
// installation, and each fault planted in a copy of it.
#include "check/decide.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "check/report.h"

namespace {

using check::Finding;
using check::Inspection;
using check::Severity;
using platform::ElfVerdict;
using platform::Found;

// These return references to the platform's own constants, not copies, because the tests keep
// their addresses in the inspection records.
const platform::DriverManager& unixodbc() { return platform::kUnixOdbc; }
const platform::DriverManager& iodbc() { return platform::kIodbc; }

// Facts that draw no finding: a regular file other accounts can read, mode 0644, holding a shared
// object for this machine. Nothing is looked up on disk, so a test may name any path.
check::Library loadable(const std::string& path) {
  check::Library library{path, {}};
  library.look.seen.found = Found::regular;
  library.look.seen.mode = S_IFREG | 0644;
  library.look.verdict = ElfVerdict::shared_object;
  return library;
}

// Returns the record of one path, made on first use with seen facts that match the expected ones.
// Later calls return the same record with whatever a test has changed in it, so a file shared by
// two driver managers exists once.
check::ConfigFile& system_file(Inspection& inspection, const std::string& path) {
  auto& slot = inspection.files[path];
  if (slot) return *slot;  // shared by the driver managers, as the inspection shares it
  // The record has its own allocation, so the raw pointers that the manager views keep to it stay
  // good while more files are added to the map.
  slot = std::make_unique<check::ConfigFile>();
  slot->path = path;
  // The mode holds the file type bits together with 0664; the two numbers after it are the owner,
  // 0, and the group, 80.
  slot->seen = {Found::regular, S_IFREG | 0664, 0, 80, 1, 10, 1, 1};
  // The zero after the mode is the flag that later tests write as false: the file must have
  // exactly mode 0664, owner 0 and group 80.
  slot->expected = check::ExpectedAttributes{0664, 0, 0, 80};
  slot->read = true;
  return *slot;
}

// Both drivers registered with `manager`, "Local Zephrane" pointing at the
// ANSI library, the system files as the setup leaves them.
void healthy(Inspection& inspection, const platform::DriverManager& manager, bool used) {
  // This reference is good until the next manager is appended, so one call fills in one manager
  // completely and does not keep it.
  check::ManagerView& view = inspection.managers.emplace_back();
  view.manager = &manager;
  view.used_by_setup = used;
  view.files.push_back({check::FileRole::system_data_sources, "",
                        &system_file(inspection, "/Library/ODBC/odbc.ini"), true});
  view.files.push_back({check::FileRole::system_drivers, "",
                        &system_file(inspection, "/Library/ODBC/odbcinst.ini"), true});
  for (const registration::DriverRow& row : registration::kDriverTable) {
    check::DriverView& driver = view.drivers.emplace_back();
    driver.row = &row;
    driver.registry = "/Library/ODBC/odbcinst.ini";
    driver.registry_read = driver.has_section = true;
    // Set just for a driver manager that lists its drivers. For any other the field keeps its
    // default, which must not count as a missing entry.
    if (manager.lists_drivers) driver.listed = true;
    // The path is built from the row's name, which is why the expected messages below quote paths
    // such as "/Library/ODBC/Halvoren Zephrane ODBC Driver (Unicode).so".
    driver.driver = loadable("/Library/ODBC/" + std::string(row.name) + ".so");
    driver.setup = loadable("/Library/ODBC/" + std::string(row.name) + ".setup");
  }
  check::DataSource source;
  source.name = "Local Zephrane";
  source.file = "/Library/ODBC/odbc.ini";
  source.driver_value = view.drivers[0].driver->path;
  // The data source gets its own copy of the library's facts. A fault planted later in the
  // driver's record therefore does not show up in the data source too, and one fault gives one
  // finding.
  source.library = view.drivers[0].driver;
  // Nothing here works this flag out from the paths, so a test that changes the Driver value must
  // also clear it.
  source.points_at_registered = source.is_default = true;
  view.data_sources.push_back(source);
}

// One line for each finding, warnings and notes included, in the order decide returned them.
// Comparing the whole text checks severity, wording, order and number at once, and an empty text
// means no findings. The manager and the action are left out, so tests check those separately.
std::string problems_of(const std::vector<Finding>& findings) {
  std::string text;
  for (const Finding& f : findings) {
    text += std::string(check::severity_name(f.severity)) + ": " + f.what + "\n";
  }
  return text;
}

TEST(CheckDecisions, AHealthyInstallationHasNoFindings) {
  for (const auto* manager : {&unixodbc(), &iodbc()}) {
    // A new inspection for each driver manager, so the second is not judged together with the
    // first.
    Inspection inspection;
    healthy(inspection, *manager, true);
    const std::vector<Finding> findings = check::decide(inspection);
    EXPECT_EQ(problems_of(findings), "") << manager->display_name;
    EXPECT_EQ(check::exit_status(findings), check::kHealthy);
  }
}

// Each row plants one fault in an otherwise healthy installation and names the full text expected,
// so a fault that also set off a second finding would fail its row.
TEST(CheckDecisions, EachFaultIsAProblemOfTheDriverManagerTheSetupUses) {
  struct Case {
    const char* what;
    std::function<void(Inspection&)> fault;
    std::string finding;
  };
  // The faults find the manager through the inspection they are given, because each row runs on a
  // newly built one.
  const auto view = [](Inspection& i) -> check::ManagerView& { return i.managers.front(); };
  const Case cases[] = {
      {"no section", [&](Inspection& i) { view(i).drivers[1].has_section = false; },
       "problem: \"Halvoren Zephrane ODBC Driver (Unicode)\" is not registered in "
       "/Library/ODBC/odbcinst.ini\n"},
      {"not listed", [&](Inspection& i) { view(i).drivers[0].listed = false; },
       "problem: \"Halvoren Zephrane ODBC Driver\" has no \"ODBC Drivers\" entry in "
       "/Library/ODBC/odbcinst.ini, which iODBC lists its drivers by\n"},
      {"library of another machine",
       [&](Inspection& i) { view(i).drivers[1].driver->look.verdict = ElfVerdict::other_machine; },
       "problem: \"Halvoren Zephrane ODBC Driver (Unicode)\"'s driver library "
       "/Library/ODBC/Halvoren Zephrane ODBC Driver (Unicode).so is built for another "
       "architecture\n"},
      {"stale data source",
       [&](Inspection& i) {
         // The three fields change together, as a real stale entry would show them. The old
         // library is itself loadable, so what is left to report is that it is not the registered
         // one.
         check::DataSource& s = view(i).data_sources.front();
         s.driver_value = "/old/zephodbc_r.so";
         s.library = loadable("/old/zephodbc_r.so");
         s.points_at_registered = false;
       },
       "problem: system data source \"Local Zephrane\" in /Library/ODBC/odbc.ini: its Driver "
       "/old/zephodbc_r.so is not the registered library of \"Halvoren Zephrane ODBC Driver\"\n"},
      {"data source without Driver",
       [&](Inspection& i) {
         // Without a Driver value there is no library to look at either, so both are cleared. The
         // finding is about the absent entry, not about a missing library.
         view(i).data_sources.front().driver_value.reset();
         view(i).data_sources.front().library.reset();
       },
       "problem: system data source \"Local Zephrane\" in /Library/ODBC/odbc.ini has no Driver "
       "entry\n"},
      {"system file writable by all",
       [&](Inspection& i) { i.files["/Library/ODBC/odbcinst.ini"]->seen.mode = S_IFREG | 0666; },
       "problem: system odbcinst.ini file /Library/ODBC/odbcinst.ini has mode 0666 and owner "
       "0:80, not 0664 0:80\n"},
      {"system file a link",
       [&](Inspection& i) { i.files["/Library/ODBC/odbc.ini"]->seen.found = Found::link; },
       "problem: system odbc.ini file /Library/ODBC/odbc.ini is a symbolic link and was not "
       "read\n"},
      {"relative Driver path",
       [&](Inspection& i) {
         // A relative path is not the registered library either, yet a single finding is expected:
         // the relative path is reported in place of the mismatch.
         check::DataSource& s = view(i).data_sources.front();
         s.driver_value = "zephodbc_r.so";
         s.library = loadable("zephodbc_r.so");
         s.points_at_registered = false;
       },
       "problem: system data source \"Local Zephrane\" in /Library/ODBC/odbc.ini: its Driver "
       "zephodbc_r.so is not an absolute path\n"},
      {"system file missing", [&](Inspection& i) { i.files["/Library/ODBC/odbc.ini"]->seen = {}; },
       "problem: system odbc.ini file /Library/ODBC/odbc.ini is missing\n"},
  };
  for (const Case& c : cases) {
    Inspection inspection;
    // The "not listed" row needs a driver manager that lists its drivers, which iODBC does.
    healthy(inspection, iodbc(), true);
    c.fault(inspection);
    const std::vector<Finding> findings = check::decide(inspection);
    EXPECT_EQ(problems_of(findings), c.finding) << c.what;
    // One problem is enough to change the exit status.
    EXPECT_EQ(check::exit_status(findings), check::kProblemsFound) << c.what;
    EXPECT_EQ(findings.front().manager, "iODBC");
  }
}

// Plants six faults that are each below a problem and expects the check to pass. The missing list
// entry is the same fault as in the table above, where it was a problem because the setup used
// that driver manager.
TEST(CheckDecisions, WhatIsNotOursOrNotUsedDoesNotFailTheCheck) {
  Inspection inspection;
  healthy(inspection, unixodbc(), true);
  // The second manager gets the same two system file records as the first, since both calls ask
  // for the same paths.
  healthy(inspection, iodbc(), false);
  // The driver manager the setup does not use lacks its list: a warning.
  inspection.managers[1].drivers[0].listed = false;
  // Another vendor's data source without its library: a note.
  inspection.managers[0].other_data_sources.push_back(
      {"Theirs", true, "", "/Library/ODBC/odbc.ini", "/opt/gone.so", "/opt/gone.so"});
  // A driver library only root can read: a warning.
  inspection.managers[0].drivers[1].driver->look.seen.mode = S_IFREG | 0600;
  // A missing setup library: a warning.
  inspection.managers[0].drivers[0].setup->look.seen.found = Found::missing;
  // A user file with another mode than the setup leaves, which no setup
  // run of this kind makes: a warning.
  check::ConfigFile& own = system_file(inspection, "/Users/ann/Library/ODBC/odbc.ini");
  // Owner and group stay as system_file set them, 0:80, so the mode is the one difference from the
  // expectation on the next line.
  own.seen.mode = S_IFREG | 0600;
  own.expected = check::ExpectedAttributes{0644, 0, 0, 80};
  // This entry names the account "ann" and ends in false, and its mismatch is a warning. The
  // destination file in a later test has an empty account and ends in true, and there a mismatch
  // is a problem.
  inspection.managers[0].files.push_back({check::FileRole::user_data_sources, "ann", &own, false});
  // A legacy file not imported: a warning.
  inspection.legacy_files.push_back(
      {true, "", "/Library/Preferences/ODBC.preference", "/Library/ODBC/odbc.ini", true, {"Old"}});
  // The findings come manager by manager, and within a manager files first, then drivers, then
  // data sources; legacy files come last. The order in which the faults were planted above does
  // not matter.
  const std::vector<Finding> findings = check::decide(inspection);
  EXPECT_EQ(problems_of(findings),
            "warning: user odbc.ini file /Users/ann/Library/ODBC/odbc.ini has mode 0600 and owner "
            "0:80, not 0644 0:80\n"
            "warning: \"Halvoren Zephrane ODBC Driver\"'s setup library /Library/ODBC/Halvoren "
            "Zephrane ODBC Driver.setup is missing\n"
            "warning: \"Halvoren Zephrane ODBC Driver (Unicode)\"'s driver library /Library/ODBC/"
            "Halvoren Zephrane ODBC Driver (Unicode).so has mode 0600, which other accounts cannot "
            "read\n"
            "note: system data source \"Theirs\" in /Library/ODBC/odbc.ini: its driver library "
            "/opt/gone.so is missing\n"
            "warning: \"Halvoren Zephrane ODBC Driver\" has no \"ODBC Drivers\" entry in "
            "/Library/ODBC/odbcinst.ini, which iODBC lists its drivers by\n"
            "warning: legacy file /Library/Preferences/ODBC.preference holds \"Old\", not in "
            "/Library/ODBC/odbc.ini\n");
  // Five warnings and one note leave the status healthy, since none of them is a problem.
  EXPECT_EQ(check::exit_status(findings), check::kHealthy);
}

// An account's file keeps the mode its owner chose, less group and other
// write; the system's files have one exact mode and owner.
TEST(CheckDecisions, AnAccountsFileIsAsExpectedInAnyModeThatLetsNoOneElseWrite) {
  // For an account's file the owner must be 501 and no bit of 022 may be set; the group is not
  // compared. So 0640 passes, as 0640 & 022 is 0, while 0620 leaves 020 and 0602 leaves 002. A
  // system file must match mode, owner and group exactly, so even the stricter 0644 fails where
  // 0664 is expected.
  struct Case {
    mode_t mode;
    uid_t uid;
    gid_t gid;
    bool keeps_owners_mode;
    bool as_expected;
  };
  const Case cases[] = {
      {0600, 501, 20, true, true},  {0644, 501, 20, true, true},  {0640, 501, 20, true, true},
      {0400, 501, 20, true, true},  {0644, 501, 0, true, true},   {0664, 501, 20, true, false},
      {0666, 501, 20, true, false}, {0620, 501, 20, true, false}, {0602, 501, 20, true, false},
      {0644, 502, 20, true, false}, {0600, 0, 20, true, false},   {0664, 0, 80, false, true},
      {0644, 0, 80, false, false},  {0664, 0, 20, false, false},  {0664, 501, 80, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(check::octal_mode(c.mode) + " " + std::to_string(c.uid) + ":" +
                 std::to_string(c.gid) + (c.keeps_owners_mode ? " (account)" : " (system)"));
    check::ConfigFile file;
    // The seen mode includes the file type bits and the expected one does not, so the comparison
    // has to leave them out: 0100664 must count as 0664.
    file.seen = {Found::regular, S_IFREG | c.mode, c.uid, c.gid, 1, 10, 1, 1};
    // For an account the 0644 is not what the file is held to: the rows with 0600 and 0400 pass
    // against it.
    file.expected = c.keeps_owners_mode ? check::ExpectedAttributes{0644, true, 501, 20}
                                        : check::ExpectedAttributes{0664, false, 0, 80};
    EXPECT_EQ(file.as_expected(), c.as_expected);
  }
}

// A home install's destination file that group or others may write is a
// problem of the run's kind, with what to do about it.
TEST(CheckDecisions, AGroupWritableFileOfAnAccountsDestinationIsAProblem) {
  Inspection inspection;
  healthy(inspection, unixodbc(), true);
  check::ConfigFile& mine = system_file(inspection, "/Users/ann/Library/ODBC/odbc.ini");
  // 0664 & 022 is 020, the group write bit. The owner set next is the expected one, so this bit
  // alone makes the finding.
  mine.seen.mode = S_IFREG | 0664;
  mine.seen.uid = 501;
  mine.seen.gid = 20;
  mine.expected = check::ExpectedAttributes{0644, true, 501, 20};
  inspection.managers[0].files.push_back({check::FileRole::user_data_sources, "", &mine, true});

  const std::vector<Finding> findings = check::decide(inspection);

  // Stops the test unless there is exactly one finding, because findings[0] is read below.
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(problems_of(findings),
            "problem: user odbc.ini file /Users/ann/Library/ODBC/odbc.ini has mode 0664 and owner "
            "501:20, not owner 501 without group or other write\n");
  // The advice follows the rule for account files: it removes the write bits and names the owner,
  // but gives no exact mode, since any mode without those bits is accepted.
  EXPECT_EQ(findings[0].action, "chmod go-w and chown 501 it");
  EXPECT_EQ(check::exit_status(findings), check::kProblemsFound);
}

// The advice to run the setup again does not leave a usage count raised:
// where the driver manager counts and both drivers are registered, it says
// to take the use back; where one is missing, that removal would take its
// new registration away, so it does not. Every action is a whole sentence.
TEST(CheckDecisions, AdviceToRunTheSetupTakesBackTheUseItAdds) {
  const std::string take_back = ", then zephrane-odbc-remove to take back the use it adds";
  // The expected action is that of the legacy file's finding. The two flags choose whether the
  // second driver is registered and whether the legacy file is the system's or belongs to an
  // account, which decides if the advice mentions root.
  struct Case {
    const char* what;
    const platform::DriverManager* manager;
    bool unicode_registered;
    bool system_legacy;
    std::string action;
  };
  const Case cases[] = {
      {"counted, system legacy file", &unixodbc(), true, true,
       "run zephrane-odbc-setup again" + take_back},
      {"counted, an account's legacy file", &unixodbc(), true, false,
       "run zephrane-odbc-setup again as root, which imports every account's legacy files" +
           take_back},
      {"counted, one driver missing", &unixodbc(), false, true, "run zephrane-odbc-setup again"},
      {"not counted", &iodbc(), true, true, "run zephrane-odbc-setup again"},
      {"not counted, an account's legacy file", &iodbc(), true, false,
       "run zephrane-odbc-setup again as root, which imports every account's legacy files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Inspection inspection;
    healthy(inspection, *c.manager, true);
    // With false here the row also gets a finding that the driver is not registered, so it has
    // three findings where the others have two.
    inspection.managers[0].drivers[1].has_section = c.unicode_registered;
    inspection.legacy_files.push_back({c.system_legacy,
                                       c.system_legacy ? "" : "ann",
                                       c.system_legacy ? "/Library/Preferences/ODBC.preference"
                                                       : "/Users/ann/Library/Preferences/"
                                                         "ODBC.preference",
                                       "/Library/ODBC/odbc.ini",
                                       true,
                                       {"Old"}});
    // A library of another machine: reinstalling means a setup run too.
    inspection.managers[0].drivers[0].driver->look.verdict = ElfVerdict::other_machine;
    const std::vector<Finding> findings = check::decide(inspection);
    // The library and the legacy file give at least two findings, and back() below needs one to
    // exist.
    ASSERT_GE(findings.size(), 2u);
    // Legacy files are judged last, so the last finding is the one planted above.
    EXPECT_EQ(findings.back().action, c.action);
    // The row's own action tells whether the use is to be taken back, and the loop holds the other
    // findings of the same inspection to the same answer.
    const bool takes_back = c.action.ends_with(take_back);
    for (const Finding& finding : findings) {
      SCOPED_TRACE(finding.what);
      // Advice that does not mention the setup adds no use, so there is nothing to take back.
      if (finding.action.find("zephrane-odbc-setup") == std::string::npos) continue;
      // A missing driver is mended by the setup alone.
      if (finding.what.find("is not registered") != std::string::npos) {
        EXPECT_EQ(finding.action, "run zephrane-odbc-setup again");
        continue;
      }
      EXPECT_EQ(finding.action.ends_with(take_back), takes_back) << finding.action;
      // An action that ends in a possessive has lost the noun that should follow it.
      EXPECT_FALSE(finding.action.ends_with("'s")) << finding.action;
    }
  }
}

// An inspection without managers must not pass as healthy just because there was nothing in it to
// find fault with.
TEST(CheckDecisions, NoDriverManagerIsAProblem) {
  const Inspection inspection;
  const std::vector<Finding> findings = check::decide(inspection);
  EXPECT_EQ(problems_of(findings), "problem: no supported ODBC driver manager is installed\n");
  EXPECT_EQ(check::exit_status(findings), check::kProblemsFound);
}

// The JSON report carries names from others' files as escaped strings.
TEST(CheckReports, NamesFromFilesAreEscapedInBothForms) {
  Inspection inspection;
  healthy(inspection, unixodbc(), true);
  // The name holds a quote, a newline and an ESC, three characters that the two reports treat
  // differently.
  inspection.managers[0].data_sources.front().name = "Evil\"\n\x1b[31m";
  const std::vector<Finding> findings = check::decide(inspection);
  const std::string json = check::json_report(inspection, findings);
  EXPECT_NE(json.find("\"name\":\"Evil\\\"\\n\\u001b[31m\""), std::string::npos) << json;
  // Searches the whole report, so a raw ESC is caught wherever the name is printed, not just in
  // the field checked above.
  EXPECT_EQ(json.find('\x1b'), std::string::npos);
  const std::string text = check::text_report(inspection, findings);
  // The text report leaves the name's own quote as it is and writes the other two bytes as \x0a
  // and \x1b; JSON has to escape the quote as well, or the string would end there.
  EXPECT_NE(text.find("\"Evil\"\\x0a\\x1b[31m\""), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
}

}  // namespace
