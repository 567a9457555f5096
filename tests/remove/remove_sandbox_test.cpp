// zephrane-odbc-remove as installed, against the real driver managers,
// unixODBC and iODBC, one parameter of every test: after the setup, what the
// removal takes away and what it leaves. The driver managers rewrite and
// reformat a whole file on every change, so files are compared as parsed by
// our INI reader, section by section and value by value.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "expected_drivers.h"
#include "inifile/inifile.h"
#include "sandbox.h"

namespace {

using sandbox::RunOptions;
using sandbox::RunResult;
using sandbox::Sandbox;
using Strings = std::vector<std::string>;

using expected::kAnsi;
using expected::kAnsiLibrary;
using expected::kUnicode;

constexpr const char* kRemove = "/opt/zephrane/bin/zephrane-odbc-remove";
constexpr const char* kSetup = "/opt/zephrane/bin/zephrane-odbc-setup";
constexpr const char* kSystemIni = "/Library/ODBC/odbc.ini";
constexpr const char* kSystemRegistry = "/Library/ODBC/odbcinst.ini";
constexpr const char* kRefused = "Failed (Cannot acquire the right privileges)\n";
const std::string kRootUserIni = std::string(sandbox::kRootHome) + "/Library/ODBC/odbc.ini";
const std::string kVolume = "/Volumes/Disk";
const std::string kAnnHome = "/Users/ann";

// A file as our reader sees it: section -> key -> value. Sections without
// entries are left out: iODBC keeps its list sections, emptied, when the
// last entry goes, and an empty section holds nothing for anyone.
using Parsed = std::map<std::string, std::map<std::string, std::string>>;

Parsed parse(const Sandbox& box, const std::string& inside) {
  Parsed parsed;
  IniFile* ini = nullptr;
  if (ini_open(&ini, box.host(inside).c_str()) != 0) return parsed;
  while (ini_next_entry(ini) == 0) {
    if ((ini->state & INI_KIND_MASK) == INI_ENTRY_KEYVALUE && ini->section != nullptr) {
      parsed[ini->section][ini->key] = ini->value;
    }
  }
  ini_close(ini);
  return parsed;
}

// Everything of the package's in a parsed file: its driver sections, the
// default data source, and list entries naming either.
Strings ours(const Parsed& parsed) {
  Strings found;
  for (const auto& [section, entries] : parsed) {
    if (section == kAnsi || section == kUnicode || section == "Local Zephrane") {
      found.push_back("[" + section + "]");
    }
    for (const auto& [key, value] : entries) {
      if (key == kAnsi || key == kUnicode || key == "Local Zephrane") {
        found.push_back("[" + section + "] " + key);
      }
    }
  }
  return found;
}

Parsed without_ours(Parsed parsed) {
  for (const char* name : {kAnsi, kUnicode, "Local Zephrane"}) {
    parsed.erase(name);
    for (auto& [section, entries] : parsed) entries.erase(name);
  }
  std::erase_if(parsed, [](const auto& section) { return section.second.empty(); });
  return parsed;
}

using sandbox::kManagers;
using sandbox::Manager;

class Remove : public ::testing::TestWithParam<Manager> {
 protected:
  void SetUp() override {
    SANDBOX_REQUIRED();
    const std::string name = sandbox::current_test_name();
    box = std::make_unique<Sandbox>(name);
    seed_other_vendors();
  }
  bool unixodbc() const { return !GetParam().hide_unixodbc; }

  // A system where other vendors were there first, as each driver manager
  // writes its files: iODBC lists drivers under "ODBC Drivers", unixODBC
  // counts their users. One data source uses the package's ANSI driver
  // without being the default: it is its user's and stays.
  void seed_other_vendors() {
    box->make_dir("/Library/ODBC", 0775, 0, 80);
    const std::string drivers_list =
        unixodbc() ? "" : "[ODBC Drivers]\nSQLite3 = Installed\nPostgreSQL Unicode = Installed\n\n";
    box->write_file(kSystemRegistry,
                    drivers_list +
                        "; drivers of other vendors\n"
                        "[SQLite3]\nDescription = SQLite3 ODBC Driver\n"
                        "Driver = /usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n"
                        "Setup = /usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n" +
                        std::string(unixodbc() ? "UsageCount = 1\n" : "") +
                        "\n[PostgreSQL Unicode]\nDriver = psqlodbcw.so\n" +
                        (unixodbc() ? "UsageCount = 3\n" : ""),
                    0664, 0, 80);
    box->write_file(
        kSystemIni,
        "[ODBC Data Sources]\nSales = SQLite3\nReports = Halvoren Zephrane ODBC Driver\n"
        "\n[Sales]\nDriver = SQLite3\nDatabase = /srv/sales.db\n"
        "Description = the sales figures\n"
        "\n[Reports]\nDriver = /old/zephodbc_r.so\nServer = reports.example\n",
        0664, 0, 80);
    box->make_dir(std::string(sandbox::kRootHome) + "/Library/ODBC");
    box->write_file(kRootUserIni,
                    "[ODBC Data Sources]\nMine = SQLite3\n\n[Mine]\nDriver = SQLite3\n"
                    "\n[Local Zephrane]\nDriver = Halvoren Zephrane ODBC Driver\n");
    // Another account, with a "Local Zephrane" of her own in her home.
    box->add_account({"ann", 501, 20, kAnnHome});
    box->make_dir(kAnnHome, 0755, 501, 20);
    box->make_dir(kAnnHome + "/Library", 0755, 501, 20);
    box->make_dir(kAnnHome + "/Library/ODBC", 0755, 501, 20);
    box->write_file(kAnnHome + "/Library/ODBC/odbc.ini",
                    "[ODBC Data Sources]\nLocal Zephrane = Halvoren Zephrane ODBC Driver\n\n"
                    "[Local Zephrane]\nDriver = Halvoren Zephrane ODBC Driver\n",
                    0644, 501, 20);
  }

  RunOptions options() const {
    RunOptions chosen = sandbox::options_for(GetParam());
    chosen.binds = {std::string(ZEPHRANE_STAGE_DIR) + ":/opt/zephrane"};
    return chosen;
  }
  RunResult run(const char* program, const Strings& arguments, RunOptions how) const {
    Strings command{program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return box->run(command, how);
  }
  RunResult setup(const Strings& arguments = {"-postinstall", "/"}) const {
    return run(kSetup, arguments, options());
  }
  RunResult remove(const Strings& arguments = {}) const {
    return run(kRemove, arguments, options());
  }

  // The data sources the driver manager's own client lists, one a line.
  std::string listed_data_sources() const {
    RunOptions client = options();
    client.env = {"ODBCSYSINI=/Library/ODBC", "ODBCINI=" + kRootUserIni,
                  "SYSODBCINI=/Library/ODBC/odbc.ini", "SYSODBCINSTINI=/Library/ODBC/odbcinst.ini",
                  "ODBCINSTINI=" + std::string(sandbox::kRootHome) + "/Library/ODBC/odbcinst.ini"};
    // iodbctest prints its list on standard error.
    const std::string command = unixodbc() ? "odbcinst -q -s -l" : "printf '?\\n' | iodbctest 2>&1";
    return box->run({"/bin/sh", "-c", command}, client).out;
  }
  // Whether the driver manager's own tools know the ANSI driver: unixODBC's
  // odbcinst lists it; iODBC's client, asked to connect through it, tries
  // the library the registration names.
  bool driver_manager_knows_the_ansi_driver() const {
    if (unixodbc()) {
      return box->odbcinst({"-q", "-d"}).out.find(kAnsi) != std::string::npos;
    }
    RunOptions client = options();
    client.env = {"SYSODBCINI=/Library/ODBC/odbc.ini", "SYSODBCINSTINI=/Library/ODBC/odbcinst.ini"};
    const RunResult tried =
        box->run({"/usr/bin/iodbctest", "DRIVER={" + std::string(kAnsi) + "}"}, client);
    return (tried.out + tried.err).find("Halvoren Zephrane ODBC Driver.bundle") !=
           std::string::npos;
  }

  std::unique_ptr<Sandbox> box;
};

TEST_P(Remove, AfterOneSetupNothingOfOursIsLeftAndEverythingElseIsAsItWas) {
  const Parsed registry_before = parse(*box, kSystemRegistry);
  const Parsed sources_before = parse(*box, kSystemIni);
  ASSERT_EQ(setup().err, "OK\n");
  const Parsed registered = parse(*box, kSystemRegistry);
  ASSERT_TRUE(registered.contains(kAnsi) && registered.contains(kUnicode));
  ASSERT_TRUE(driver_manager_knows_the_ansi_driver());
  ASSERT_NE(listed_data_sources().find("Local Zephrane"), std::string::npos);
  const Parsed sources_after_setup = parse(*box, kSystemIni);
  const std::string root_user_file = box->read_file(kRootUserIni);
  const std::vector<std::string> homes = sandbox::snapshot(*box, "/Users");

  const RunResult removed = remove();

  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(removed.err, "OK\n");
  EXPECT_EQ(removed.out, "");
  const Parsed registry = parse(*box, kSystemRegistry);
  const Parsed sources = parse(*box, kSystemIni);
  EXPECT_EQ(ours(registry), Strings{});
  EXPECT_EQ(ours(sources), Strings{});
  EXPECT_EQ(sources.count("Local Zephrane"), 0u);
  EXPECT_FALSE(driver_manager_knows_the_ansi_driver());
  EXPECT_EQ(listed_data_sources().find("Local Zephrane"), std::string::npos)
      << listed_data_sources();
  // Other vendors' drivers, every value, usage counts included.
  EXPECT_EQ(registry, registry_before);
  // Other data sources: the other vendor's as before the setup, and the one
  // of ours that is not the default as the setup left it.
  EXPECT_EQ(without_ours(sources), without_ours(sources_after_setup));
  EXPECT_EQ(sources.at("Sales"), sources_before.at("Sales"));
  EXPECT_EQ(sources.at("Reports").at("Driver"), kAnsiLibrary);
  EXPECT_EQ(sources.at("Reports").at("Server"), "reports.example");
  EXPECT_EQ(sources.at("ODBC Data Sources"),
            (std::map<std::string, std::string>{{"Reports", kAnsi}, {"Sales", "SQLite3"}}));
  // The files stay, as the setup left them; nothing in a home changed.
  for (const char* file : {kSystemIni, kSystemRegistry}) {
    EXPECT_EQ(sandbox::attributes(*box, file), "file 0664 0:80") << file;
  }
  EXPECT_EQ(box->read_file(kRootUserIni), root_user_file);
  EXPECT_EQ(sandbox::snapshot(*box, "/Users"), homes);
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// The check, which reads the files the driver manager would use, finds
// nothing of ours after the removal: neither driver registered (nor, with
// iODBC, listed) and no data source of theirs, where the setup left none
// but its own default.
TEST_P(Remove, TheCheckFindsNothingOfOursLeft) {
  box->write_file(kSystemIni, "[ODBC Data Sources]\nSales = SQLite3\n\n[Sales]\nDriver = SQLite3\n",
                  0664, 0, 80);
  box->write_file(kRootUserIni,
                  "[ODBC Data Sources]\nMine = SQLite3\n\n[Mine]\nDriver = SQLite3\n");
  const std::string check = "/opt/zephrane/bin/zephrane-odbc-check";
  ASSERT_EQ(setup().err, "OK\n");
  const RunResult installed = run(check.c_str(), {"--json"}, options());
  ASSERT_EQ(occurrences(installed.out, "\"registered\":true"), 2u) << installed.out;

  ASSERT_EQ(remove().err, "OK\n");

  const RunResult json = run(check.c_str(), {"--json"}, options());
  EXPECT_EQ(json.status, 1) << json.out << json.err;
  EXPECT_EQ(occurrences(json.out, "\"registered\":true"), 0u) << json.out;
  EXPECT_EQ(occurrences(json.out, "\"registered\":false"), 2u) << json.out;
  EXPECT_EQ(occurrences(json.out, "\"listed\":true"), 0u) << json.out;
  EXPECT_EQ(occurrences(json.out, "\"data_sources\":[]"), 1u) << json.out;
  const RunResult text = run(check.c_str(), {}, options());
  EXPECT_EQ(text.status, 1);
  for (const char* driver : {kAnsi, kUnicode}) {
    EXPECT_NE(text.out.find("\"" + std::string(driver) + "\": not registered"), std::string::npos)
        << text.out;
  }
  EXPECT_NE(text.out.find("Data sources of these drivers: 0\n"), std::string::npos) << text.out;
}

// unixODBC counts the setups that registered a driver, and one removal
// takes one away: after two setups the drivers stay, and so does the default
// data source that goes with them. iODBC keeps no count, so one removal
// removes. --all removes whatever the count.
TEST_P(Remove, OneRemovalAfterTwoSetupsKeepsTheDriversWhereTheDriverManagerCounts) {
  ASSERT_EQ(setup().err, "OK\n");
  ASSERT_EQ(setup().err, "OK\n");

  // The removal succeeded either way; where uses stay, its line says so and
  // how to take the drivers away whole.
  ASSERT_EQ(remove().err, unixodbc()
                              ? "OK (usage count 1 left: the drivers stay; --all removes them)\n"
                              : "OK\n");
  const Parsed registry = parse(*box, kSystemRegistry);
  const Parsed sources = parse(*box, kSystemIni);
  EXPECT_EQ(registry.contains(kAnsi), unixodbc());
  EXPECT_EQ(registry.contains(kUnicode), unixodbc());
  EXPECT_EQ(sources.contains("Local Zephrane"), unixodbc());
  EXPECT_EQ(driver_manager_knows_the_ansi_driver(), unixodbc());
  if (unixodbc()) {
    EXPECT_EQ(registry.at(kAnsi).at("UsageCount"), "1");
    EXPECT_EQ(registry.at(kUnicode).at("UsageCount"), "1");
    EXPECT_EQ(sources.at("Local Zephrane").at("Driver"), kAnsiLibrary);
  }

  // The use left above, and two more: the count the line tells is the one
  // the driver manager keeps, and the last removal of a use says plain OK.
  ASSERT_EQ(setup().err, "OK\n");
  ASSERT_EQ(setup().err, "OK\n");
  if (unixodbc()) {
    EXPECT_EQ(remove().err, "OK (usage count 2 left: the drivers stay; --all removes them)\n");
    EXPECT_EQ(parse(*box, kSystemRegistry).at(kAnsi).at("UsageCount"), "2");
    ASSERT_EQ(setup().err, "OK\n");
  }
  const RunResult all = remove({"--all"});
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.err, "OK\n");
  EXPECT_EQ(ours(parse(*box, kSystemRegistry)), Strings{});
  EXPECT_EQ(ours(parse(*box, kSystemIni)), Strings{});
  EXPECT_FALSE(driver_manager_knows_the_ansi_driver());
}

// A default data source listed under "ODBC Data Sources", as an earlier
// version or iODBC left it, goes with its entry; unixODBC's removal keeps
// the entry, so it is deleted on its own.
TEST_P(Remove, AListedDefaultDataSourceGoesWithItsListEntry) {
  box->write_file(
      kSystemIni,
      "[ODBC Data Sources]\nSales = SQLite3\nLocal Zephrane = Halvoren Zephrane ODBC Driver\n"
      "\n[Sales]\nDriver = SQLite3\n"
      "\n[Local Zephrane]\nDriver = Halvoren Zephrane ODBC Driver\nDatabase = /srv/old.db\n",
      0664, 0, 80);
  ASSERT_EQ(setup().err, "OK\n");
  ASSERT_EQ(parse(*box, kSystemIni).at("Local Zephrane").at("Driver"), kAnsiLibrary);

  EXPECT_EQ(remove().err, "OK\n");

  const Parsed after{{"ODBC Data Sources", {{"Sales", "SQLite3"}}},
                     {"Sales", {{"Driver", "SQLite3"}}}};
  EXPECT_EQ(parse(*box, kSystemIni), after);
}

// A second removal finds nothing of ours and, byte for byte, changes nothing.
TEST_P(Remove, ASecondRemovalEndsOkAndChangesNothing) {
  ASSERT_EQ(setup().err, "OK\n");
  ASSERT_EQ(remove().err, "OK\n");
  const Strings library = sandbox::snapshot(*box, "/Library");
  const Strings homes = sandbox::snapshot(*box, "/Users");
  const Strings roots_home = sandbox::snapshot(*box, sandbox::kRootHome);

  for (const Strings& arguments : {Strings{}, Strings{"--all"}, Strings{"/"}}) {
    const RunResult again = remove(arguments);
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.err, "OK\n");
    EXPECT_EQ(sandbox::snapshot(*box, "/Library"), library);
    EXPECT_EQ(sandbox::snapshot(*box, "/Users"), homes);
    EXPECT_EQ(sandbox::snapshot(*box, sandbox::kRootHome), roots_home);
  }
}

// A default data source its owner has bound to another driver is theirs.
TEST_P(Remove, ADefaultDataSourceReboundToAnotherDriverStays) {
  ASSERT_EQ(setup().err, "OK\n");
  box->write_file(kSystemIni,
                  "[Local Zephrane]\nDriver = /usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so\n"
                  "Database = /srv/mine.db\n\n[Sales]\nDriver = SQLite3\n",
                  0664, 0, 80);
  const Parsed before = parse(*box, kSystemIni);

  EXPECT_EQ(remove().err, "OK\n");

  EXPECT_EQ(parse(*box, kSystemIni), before);
  EXPECT_EQ(ours(parse(*box, kSystemRegistry)), Strings{});
}

// With a destination, the removal works below it alone, as the setup did:
// the running system keeps its registration.
TEST_P(Remove, ADestinationRemovalWorksBelowTheDestinationOnly) {
  box->make_dir(kVolume + "/Library/ODBC");
  box->write_file(kVolume + "/Library/ODBC/odbc.ini",
                  "[ODBC Data Sources]\nTheirs = SQLite3\n\n[Theirs]\nDriver = SQLite3\n");
  const Parsed volume_before = parse(*box, kVolume + "/Library/ODBC/odbc.ini");
  ASSERT_EQ(setup().err, "OK\n");
  ASSERT_EQ(setup({"-postinstall", kVolume}).err, "OK\n");
  ASSERT_TRUE(parse(*box, kVolume + "/Library/ODBC/odbcinst.ini").contains(kAnsi));
  const Strings system = sandbox::snapshot(*box, "/Library");

  const RunResult removed = remove({kVolume});

  EXPECT_EQ(removed.err, "OK\n");
  EXPECT_EQ(ours(parse(*box, kVolume + "/Library/ODBC/odbcinst.ini")), Strings{});
  EXPECT_EQ(parse(*box, kVolume + "/Library/ODBC/odbc.ini"), volume_before);
  EXPECT_EQ(sandbox::snapshot(*box, "/Library"), system);
}

// A usage error is told before anything else happens: no rights are asked
// for, no driver manager is loaded, no outcome line is written.
TEST_P(Remove, AUsageErrorExitsTwoAndChangesNothing) {
  ASSERT_EQ(setup().err, "OK\n");
  box->write_file("/nonexist/qad.log", "earlier\n");
  const Strings library = sandbox::snapshot(*box, "/Library");
  struct Case {
    Strings arguments;
    std::string message;
  };
  const Case cases[] = {
      {{"--bogus"}, "zephrane-odbc-remove: unknown option: '--bogus'\n"},
      {{"-postinstall", "/"}, "zephrane-odbc-remove: unknown option: '-postinstall'\n"},
      {{"/", kVolume}, "zephrane-odbc-remove: too many arguments: '" + kVolume + "'\n"},
      {{"--all", "a", "b"}, "zephrane-odbc-remove: too many arguments: 'b'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    for (const bool as_ann : {false, true}) {
      RunOptions how = options();
      if (as_ann) how.as = "501:20";
      const RunResult refused = run(kRemove, c.arguments, how);
      EXPECT_EQ(refused.status, 2);
      EXPECT_EQ(refused.err, c.message + "Usage: zephrane-odbc-remove [--all] [DESTINATION]\n");
      EXPECT_EQ(refused.out, "");
    }
  }
  EXPECT_EQ(box->read_file("/nonexist/qad.log"), "earlier\n");
  EXPECT_EQ(sandbox::snapshot(*box, "/Library"), library);
}

// The same report stream as the setup's: the log, where its folder exists.
TEST_P(Remove, TheOutcomeIsAppendedToTheSetupsLog) {
  ASSERT_EQ(setup().err, "OK\n");
  box->write_file("/nonexist/qad.log", "OK\n");
  const RunResult removed = remove();
  EXPECT_EQ(removed.status, 0);
  EXPECT_EQ(removed.err, "");
  EXPECT_EQ(box->read_file("/nonexist/qad.log"), "OK\nOK\n");
  EXPECT_EQ(ours(parse(*box, kSystemRegistry)), Strings{});
}

TEST_P(Remove, HelpAndVersionGoToStandardOutput) {
  const RunResult help = remove({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: zephrane-odbc-remove [--all] [DESTINATION]\n"));
  EXPECT_EQ(help.err, "");
  const RunResult version = remove({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "zephrane-odbc-remove 1.1.0\n");
  EXPECT_EQ(version.err, "");
}

// An account without the right: refused as the setup is, nothing changed.
// Driven from the command line it asks nothing and goes on with its own
// rights, which do not reach the system's files: the driver manager refuses.
TEST_P(Remove, AnAccountWithoutRightsChangesNothing) {
  ASSERT_EQ(setup().err, "OK\n");
  const Strings library = sandbox::snapshot(*box, "/Library");
  struct Case {
    std::string what;
    Strings env;
    std::string line;
  };
  const Case cases[] = {
      {"asking for the right", {}, kRefused},
      // Our own lock beside the files, which only root may take, refuses
      // before the driver manager is asked anything.
      {"driven from the command line",
       {"COMMAND_LINE_INSTALL="},
       "Failed (Cannot lock /Library/ODBC/.zephrane-odbc.lock: Permission denied)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RunOptions how = options();
    how.as = "501:20";
    how.env = c.env;
    const RunResult run_as_ann = run(kRemove, {"--all"}, how);
    EXPECT_EQ(run_as_ann.status, 0);
    EXPECT_EQ(run_as_ann.err, c.line);
    EXPECT_EQ(run_as_ann.out, "");
    EXPECT_EQ(sandbox::snapshot(*box, "/Library"), library);
  }
}

// Where no setup ever ran, there is nothing to remove. Without a
// configuration folder there is no place for the run's lock either, which
// the line says; in an empty folder the driver manager's work on the staged
// copies changes nothing, so no live file is made.
TEST_P(Remove, WhereNoSetupEverRanNothingIsRemoved) {
  struct Case {
    std::string what;
    bool folder;
    std::string line;
    std::string files_after;
  };
  const Case cases[] = {
      {"no configuration folder", false,
       "Failed (Cannot lock /Library/ODBC/.zephrane-odbc.lock: No such file or directory)\n",
       "missing"},
      {"an empty configuration folder", true, "OK\n", "missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox bare("NoSetupEverRan");
    if (c.folder) bare.make_dir("/Library/ODBC", 0775, 0, 80);
    Strings command{kRemove};
    const RunResult removed = bare.run(command, options());
    EXPECT_EQ(removed.status, 0);
    EXPECT_EQ(removed.err, c.line);
    for (const char* file : {kSystemIni, kSystemRegistry}) {
      EXPECT_EQ(sandbox::attributes(bare, file), c.files_after) << file;
      EXPECT_EQ(bare.read_file(file), "") << file;
    }
    EXPECT_EQ(sandbox::snapshot(bare, sandbox::kRootHome), Strings{"/var/root dir 0755 0:0"});
  }
}

// In a home the removal, like the setup, has the driver manager work with
// the home owner's rights, in a child of that account: counts and refusals
// come back from it as they would from a driver manager of our own.
TEST_P(Remove, AHomeRemovalWorksWithTheHomeOwnersRights) {
  const std::string registry = kAnnHome + "/Library/ODBC/odbcinst.ini";
  const std::string sources = kAnnHome + "/Library/ODBC/odbc.ini";
  ASSERT_EQ(setup({"-postinstall", kAnnHome}).err, "OK\n");
  ASSERT_EQ(setup({"-postinstall", kAnnHome}).err, "OK\n");
  // Her own "Local Zephrane" was bound to the ANSI driver by name: the
  // setup pointed it at the library below her home, and it is the default.
  ASSERT_EQ(parse(*box, sources).at("Local Zephrane").at("Driver"), kAnnHome + kAnsiLibrary);
  const Strings system = sandbox::snapshot(*box, "/Library");

  ASSERT_EQ(
      remove({kAnnHome}).err,
      unixodbc() ? "OK (usage count 1 left: the drivers stay; --all removes them)\n" : "OK\n");
  EXPECT_EQ(parse(*box, registry).contains(kAnsi), unixodbc());
  EXPECT_EQ(parse(*box, sources).contains("Local Zephrane"), unixodbc());
  if (unixodbc()) {
    EXPECT_EQ(parse(*box, registry).at(kAnsi).at("UsageCount"), "1");
    ASSERT_EQ(remove({kAnnHome}).err, "OK\n");
  }

  EXPECT_EQ(ours(parse(*box, registry)), Strings{});
  EXPECT_EQ(ours(parse(*box, sources)), Strings{});
  for (const std::string& file : {registry, sources}) {
    EXPECT_EQ(box->lstat_of(file).st_uid, 501u) << file;
  }
  EXPECT_EQ(sandbox::snapshot(*box, "/Library"), system);
}

// ann leaves traps where the driver manager would work in her home: links
// to root's files and a FIFO for a registry. Her files are staged in a
// child working with her rights, which copies neither a link nor a FIFO; the
// run reaches none of root's files and ends with one line.
TEST_P(Remove, AHomeRemovalCannotBeSteeredByTheHomesOwner) {
  const std::string odbc = kAnnHome + "/Library/ODBC";
  struct Case {
    std::string what;
    std::string plant;  // shell run as root before entering, $ROOT the sandbox root
  };
  const Case cases[] = {
      {"links to root's files", "rm -f \"$ROOT" + odbc +
                                    "/odbc.ini\" && "
                                    "ln -s /secret/odbcinst.ini \"$ROOT" +
                                    odbc +
                                    "/odbcinst.ini\" && "
                                    "ln -s /secret/odbc.ini \"$ROOT" +
                                    odbc + "/odbc.ini\""},
      {"a FIFO as the driver registry", "mkfifo -m 0644 \"$ROOT" + odbc +
                                            "/odbcinst.ini\" && "
                                            "chown 501:20 \"$ROOT" +
                                            odbc + "/odbcinst.ini\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    box->make_dir("/secret", 0700);
    box->write_file("/secret/odbcinst.ini",
                    "[Halvoren Zephrane ODBC Driver]\nDriver = /x.so\nUsageCount = 1\n", 0600);
    box->write_file("/secret/odbc.ini",
                    "[Local Zephrane]\nDriver = Halvoren Zephrane ODBC Driver\n", 0600);
    const Strings secret = sandbox::snapshot(*box, "/secret");
    RunOptions trapped = options();
    trapped.setup = c.plant;

    const RunResult removed =
        box->run({"/usr/bin/timeout", "-s", "KILL", "120", kRemove, "--all", kAnnHome}, trapped);

    EXPECT_EQ(removed.status, 0) << "137: the run hung and was killed";
    EXPECT_EQ(std::count(removed.err.begin(), removed.err.end(), '\n'), 1) << removed.err;
    EXPECT_EQ(sandbox::snapshot(*box, "/secret"), secret);
    // The owner's child refuses to stage a link or a FIFO before the driver
    // manager is asked anything.
    EXPECT_TRUE(removed.err.starts_with("Failed (Cannot copy " + odbc + "/")) << removed.err;
  }
}

// Through sudo the run hands over to a privileged copy of the removal,
// started with the same arguments, which writes the only line.
TEST_P(Remove, AnAccountSudoElevatesHandsOverToACopyWithTheSameArguments) {
  box->make_dir(kVolume + "/Library/ODBC");
  ASSERT_EQ(setup({"-postinstall", kVolume}).err, "OK\n");
  ASSERT_EQ(setup({"-postinstall", kVolume}).err, "OK\n");
  box->write_file("/.sandbox/rights/sudoers",
                  "Defaults !syslog\nDefaults env_reset\nDefaults logfile=/var/log/sudo.log\n"
                  "Defaults loglinelen=0\nroot ALL=(ALL:ALL) ALL\n"
                  "ann ALL=(root) NOPASSWD: " +
                      std::string(kRemove) + "\n",
                  0440);
  box->write_file("/.sandbox/rights/shadow",
                  "root:*:19000:0:99999:7:::\nann:*:19000:0:99999:7:::\n", 0600);
  box->make_dir("/var/log");
  RunOptions how = options();
  how.as = "501:20";
  how.binds.push_back(box->host("/.sandbox/rights/sudoers") + ":/etc/sudoers");
  how.binds.push_back(box->host("/.sandbox/rights/shadow") + ":/etc/shadow");

  // No terminal: sudo is asked without one.
  const RunResult run_as_ann =
      box->run({"/usr/bin/setsid", "--wait", kRemove, "--all", kVolume}, how);

  EXPECT_EQ(run_as_ann.status, 0);
  EXPECT_EQ(run_as_ann.err, "OK\n");
  EXPECT_NE(box->read_file("/var/log/sudo.log")
                .find("USER=root ; COMMAND=" + std::string(kRemove) + " --all " + kVolume),
            std::string::npos)
      << box->read_file("/var/log/sudo.log");
  EXPECT_EQ(ours(parse(*box, kVolume + "/Library/ODBC/odbcinst.ini")), Strings{});
  EXPECT_EQ(ours(parse(*box, kVolume + "/Library/ODBC/odbc.ini")), Strings{});
}

INSTANTIATE_TEST_SUITE_P(DriverManagers, Remove, ::testing::ValuesIn(kManagers),
                         [](const ::testing::TestParamInfo<Manager>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
