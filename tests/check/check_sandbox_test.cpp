// The installed zephrane-odbc-check against what the real setup leaves with
// each driver manager, healthy and broken in each way it names, in both of
// its output forms, and against files planted to make it follow a link or
// wait for ever.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "expected_drivers.h"
#include "sandbox.h"

namespace {

using sandbox::Sandbox;
using Strings = std::vector<std::string>;

constexpr const char* kCheck = "/opt/zephrane/bin/zephrane-odbc-check";
const std::string kRootUserIni = std::string(sandbox::kRootHome) + "/Library/ODBC/odbc.ini";
const std::string kAnsiSetup =
    "/Library/ODBC/Halvoren Zephrane ODBC Driver.bundle/Contents/MacOS/" +
    std::string(expected::kAnsi);
const std::string kUnicodeSetup =
    "/Library/ODBC/Halvoren Zephrane ODBC Driver (Unicode).bundle/Contents/MacOS/" +
    std::string(expected::kUnicode);

using sandbox::kManagers;
using sandbox::Manager;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// `text` as it stands inside a JSON string, for texts with quotes alone.
std::string json_escaped(const std::string& text) {
  std::string escaped;
  for (const char c : text) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
  return escaped;
}

// The entry of the JSON report's data source `name`, up to its library's end.
std::string json_data_source(const std::string& report, const std::string& name) {
  const std::size_t at = report.find("{\"name\":\"" + name + "\",\"scope\"");
  if (at == std::string::npos) return "";
  return report.substr(at, report.find("\"points_at_registered\"", at) - at);
}

// The first byte of `text` that a terminal could take for something other
// than a printable character or the end of a line: a C0 control but the
// newline, DEL, a C1 control or a byte of malformed UTF-8. npos when none.
std::size_t first_unprintable(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (byte == '\n' || (byte >= 0x20 && byte < 0x7F)) {
      ++i;
      continue;
    }
    const std::size_t length = byte >= 0xF0 && byte <= 0xF4   ? 4
                               : byte >= 0xE0 && byte <= 0xEF ? 3
                               : byte >= 0xC2 && byte <= 0xDF ? 2
                                                              : 0;
    if (length == 0 || i + length > text.size()) return i;
    unsigned code = byte & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return i;
      code = code << 6 | (next & 0x3F);
    }
    const unsigned minimum = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    if (code < minimum || code <= 0x9F || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return i;
    }
    i += length;
  }
  return std::string::npos;
}

// Counts the opens inotify sees of the files it is given: an O_PATH
// descriptor is no open, reading or waiting on the file is.
class OpenWatch {
 public:
  OpenWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  void watch(const std::string& host_path) {
    ASSERT_GE(::inotify_add_watch(fd_, host_path.c_str(), IN_OPEN), 0) << host_path;
  }
  // Opens since the last call.
  int opens() const {
    int count = 0;
    alignas(inotify_event) char events[4096];
    ssize_t got;
    while ((got = ::read(fd_, events, sizeof events)) > 0) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        if (event->mask & IN_OPEN) ++count;
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    }
    return count;
  }

 private:
  int fd_;
};

// Whether the JSON report holds to the shipped schema; the reason otherwise.
std::string schema_violation(const Sandbox& box, const std::string& report) {
  const std::string file = box.host("/report.json");
  std::ofstream(file, std::ios::binary) << report;
  const std::string errors = box.host("/report.errors");
  const std::string command = std::string("'") + ZEPHRANE_PYTHON3 + "' '" +
                              ZEPHRANE_VALIDATE_REPORT + "' '" ZEPHRANE_CHECK_SCHEMA "' '" + file +
                              "' 2>'" + errors + "'";
  if (std::system(command.c_str()) == 0) return "";
  std::ifstream in(errors);
  return std::string(std::istreambuf_iterator<char>(in), {}) + " in " + report;
}

class Check : public ::testing::TestWithParam<Manager> {
 protected:
  void SetUp() override {
    SANDBOX_REQUIRED();
    const std::string name = sandbox::current_test_name();
    box = std::make_unique<Sandbox>("Check_" + name);
    box->make_dir("/Library/ODBC", 0775);
    box->write_file("/Library/ODBC/odbc.ini", "");
    box->make_dir(std::string(sandbox::kRootHome) + "/Library");
    box->add_account({"ann", 501, 20, "/Users/ann"});
    box->make_dir("/Users/ann/Library", 0755, 501, 20);
    box->make_dir("/Users/ann", 0755, 501, 20);
  }

  sandbox::RunOptions options() const { return sandbox::options_for(GetParam()); }
  bool unixodbc() const { return !GetParam().hide_unixodbc; }

  // The real setup, then the package's libraries where it registered them.
  void install() {
    ASSERT_EQ(box->run_program({"-postinstall", "/"}, options()).err, "OK\n");
    for (const std::string& path :
         {expected::kAnsiLibrary, expected::kUnicodeLibrary, kAnsiSetup, kUnicodeSetup}) {
      std::filesystem::create_directories(std::filesystem::path(box->host(path)).parent_path());
      std::filesystem::copy_file(ZEPHRANE_FAKE_DRIVER, box->host(path),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }

  sandbox::RunResult check(const Strings& arguments, sandbox::RunOptions how) const {
    how.binds.push_back(std::string(ZEPHRANE_STAGE_DIR) + ":/opt/zephrane");
    // Nothing the check meets may keep it waiting: a hang ends as 137.
    Strings command{"/usr/bin/timeout", "-s", "KILL", "60", kCheck};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return box->run(command, how);
  }
  sandbox::RunResult check(const Strings& arguments = {}) const {
    return check(arguments, options());
  }

  std::unique_ptr<Sandbox> box;
};

TEST_P(Check, ACleanInstallIsHealthyInBothForms) {
  install();
  const sandbox::RunResult text = check();
  EXPECT_EQ(text.status, 0) << text.out << text.err;
  EXPECT_EQ(text.err, "");
  EXPECT_TRUE(contains(
      text.out, std::string(GetParam().name) + " (the driver manager zephrane-odbc-setup uses)"))
      << text.out;
  EXPECT_TRUE(contains(text.out, "\"Local Zephrane\" (the default), system")) << text.out;
  EXPECT_TRUE(
      text.out.ends_with("Healthy: both drivers are registered and every data source of "
                         "theirs points at a library of this machine.\n"))
      << text.out;
  EXPECT_FALSE(contains(text.out, "problem:")) << text.out;

  const sandbox::RunResult json = check({"--json"});
  EXPECT_EQ(json.status, 0) << json.out;
  EXPECT_EQ(schema_violation(*box, json.out), "");
  EXPECT_TRUE(contains(json.out, "\"healthy\":true")) << json.out;
  EXPECT_TRUE(contains(json.out, "\"name\":\"Local Zephrane\",\"scope\":\"system\"")) << json.out;
  EXPECT_TRUE(contains(json.out, "\"points_at_registered\":true,\"default\":true")) << json.out;
}

// What each driver manager writes of its own accord into odbcinst.ini when
// the setup registers the drivers, and the check's report of it: iODBC lists
// the drivers under "ODBC Drivers" and counts nothing, unixODBC counts uses
// and lists nothing.
TEST_P(Check, EachDriverManagersOwnEntriesAreMeasuredAndReported) {
  install();
  const bool iodbc = std::string(GetParam().name) == "iODBC";
  const std::string registry = box->read_file("/Library/ODBC/odbcinst.ini");
  EXPECT_EQ(contains(registry, "[ODBC Drivers]"), iodbc) << registry;
  EXPECT_EQ(contains(registry, "UsageCount"), !iodbc) << registry;
  const sandbox::RunResult json = check({"--json"});
  EXPECT_EQ(json.status, 0);
  const std::string listed = iodbc ? "\"listed\":true" : "\"listed\":null";
  const std::string count = iodbc ? "\"usage_count\":null" : "\"usage_count\":1";
  for (const std::string& name : {std::string(expected::kAnsi), std::string(expected::kUnicode)}) {
    const std::size_t at = json.out.find("{\"name\":\"" + name + "\"");
    ASSERT_NE(at, std::string::npos) << json.out;
    const std::string entry = json.out.substr(at, json.out.find("\"usage_count\"", at) + 20 - at);
    EXPECT_TRUE(contains(entry, "\"registered\":true,\"section\":true," + listed)) << entry;
    EXPECT_TRUE(contains(entry, count)) << entry;
  }
}

// Each kind of breakage fails the check and is named, in both forms.
TEST_P(Check, EachBreakageIsNamedAndFailsTheCheck) {
  struct Case {
    std::string what;
    std::function<void(Sandbox&)> breakage;
    std::string named;  // in the problem's line and in the JSON finding
  };
  const auto patch_machine = [](Sandbox& box, const std::string& path) {
    std::fstream file(box.host(path), std::ios::in | std::ios::out | std::ios::binary);
    const unsigned char other[2] = {EM_AARCH64 & 0xFF, EM_AARCH64 >> 8};
    file.seekp(18);
    file.write(reinterpret_cast<const char*>(other), 2);
  };
  const std::vector<Case> cases = {
      {"a moved library",
       [](Sandbox& box) {
         std::filesystem::rename(box.host(expected::kAnsiLibrary), box.host("/zephodbc_r.so"));
       },
       "\"" + std::string(expected::kAnsi) + "\"'s driver library " + expected::kAnsiLibrary +
           " is missing"},
      {"a library of another architecture",
       [&](Sandbox& box) { patch_machine(box, expected::kUnicodeLibrary); },
       "\"" + std::string(expected::kUnicode) + "\"'s driver library " + expected::kUnicodeLibrary +
           " is built for another architecture"},
      {"a stale Driver in a user data source",
       [](Sandbox& box) {
         box.write_file(kRootUserIni,
                        "[ODBC Data Sources]\nMine = Halvoren Zephrane ODBC Driver\n\n"
                        "[Mine]\nDriver = /Volumes/Old/Library/ODBC/Halvoren Zephrane ODBC "
                        "Driver.bundle/Contents/MacOS/zephodbc_r.so\n");
       },
       "user data source \"Mine\" of root in " + kRootUserIni + ": its Driver /Volumes/Old/"},
      {"a missing registration",
       [](Sandbox& box) {
         std::string registry = box.read_file("/Library/ODBC/odbcinst.ini");
         const std::size_t unicode = registry.find("[" + std::string(expected::kUnicode) + "]");
         box.write_file("/Library/ODBC/odbcinst.ini", registry.substr(0, unicode), 0664, 0, 80);
       },
       "\"" + std::string(expected::kUnicode) +
           "\" is not registered in /Library/ODBC/odbcinst.ini"},
      {"wrong modes",
       [](Sandbox& box) { (void)::chmod(box.host("/Library/ODBC/odbcinst.ini").c_str(), 0666); },
       "system odbcinst.ini file /Library/ODBC/odbcinst.ini has mode 0666 and owner 0:80, not 0664 "
       "0:80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    install();
    c.breakage(*box);

    const sandbox::RunResult text = check();
    EXPECT_EQ(text.status, 1) << text.out;
    EXPECT_TRUE(contains(text.out, "problem: " + c.named)) << text.out;
    EXPECT_TRUE(contains(text.out, " found.\n")) << text.out;

    const sandbox::RunResult json = check({"--json"});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(schema_violation(*box, json.out), "");
    EXPECT_TRUE(contains(json.out, "\"healthy\":false,\"exit_status\":1")) << json.out;
    EXPECT_TRUE(contains(json.out, "{\"severity\":\"problem\",\"driver_manager\":\"" +
                                       std::string(GetParam().name) + "\",\"what\":\"" +
                                       json_escaped(c.named)))
        << json.out;
  }
}

// Planted where the check reads: it follows no link, opens no FIFO, reads
// no huge file whole, and ends.
TEST_P(Check, PlantedLinksFifosAndHugeFilesAreNotFollowedAndDoNotHang) {
  install();
  box->write_file("/elsewhere/odbcinst.ini", box->read_file("/Library/ODBC/odbcinst.ini"));
  box->write_file(
      "/Users/real/Library/ODBC/odbc.ini",
      "[ODBC Data Sources]\nTrap = Halvoren Zephrane ODBC Driver\n[Trap]\nDriver = /x\n", 0644, 501,
      20);
  box->make_dir("/Users/real", 0755, 501, 20);
  sandbox::RunOptions planted = options();
  planted.setup =
      "mv \"$ROOT/Library/ODBC/odbcinst.ini\" \"$ROOT/Library/ODBC/odbcinst.moved\" && "
      "ln -s /elsewhere/odbcinst.ini \"$ROOT/Library/ODBC/odbcinst.ini\" && "
      "rm \"$ROOT/Library/ODBC/odbc.ini\" && mkfifo -m 0664 \"$ROOT/Library/ODBC/odbc.ini\" && "
      "mkdir -p \"$ROOT/var/root/Library/ODBC\" && "
      "truncate -s 2G \"$ROOT/var/root/Library/ODBC/odbc.ini\" && "
      "rm -rf \"$ROOT/Users/ann\" && ln -s /Users/real \"$ROOT/Users/ann\"";

  const sandbox::RunResult text = check({"--all-accounts"}, planted);
  EXPECT_EQ(text.status, 1) << "137 means it hung: " << text.out << text.err;
  EXPECT_TRUE(contains(text.out,
                       "problem: system odbcinst.ini file /Library/ODBC/odbcinst.ini "
                       "is a symbolic link and was not read"))
      << text.out;
  EXPECT_TRUE(contains(text.out,
                       "problem: system odbc.ini file /Library/ODBC/odbc.ini is not a "
                       "regular file and was not read"))
      << text.out;
  EXPECT_TRUE(contains(text.out, kRootUserIni + ": too-large")) << text.out;
  EXPECT_FALSE(contains(text.out, "Trap")) << text.out;

  const sandbox::RunResult json = check({"--json", "--all-accounts"}, planted);
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(schema_violation(*box, json.out), "");
  EXPECT_TRUE(contains(json.out,
                       "{\"name\":\"ann\",\"home\":\"/Users/ann\",\"reason\":\"home is a link\"}"))
      << json.out;
  EXPECT_FALSE(contains(json.out, "Trap")) << json.out;
}

// Another ordinary account's data sources count with --all-accounts only,
// and are judged against the same registration.
TEST_P(Check, AllAccountsAddsEveryOrdinaryAccountsDataSources) {
  install();
  box->write_file("/Users/ann/Library/ODBC/odbc.ini",
                  "[ODBC Data Sources]\nAnn Sales = Halvoren Zephrane ODBC Driver (Unicode)\n\n"
                  "[Ann Sales]\nDriver = " +
                      expected::kUnicodeLibrary + "\n",
                  0644, 501, 20);
  const sandbox::RunResult alone = check({"--json"});
  EXPECT_EQ(alone.status, 0);
  EXPECT_FALSE(contains(alone.out, "Ann Sales")) << alone.out;

  const sandbox::RunResult all = check({"--json", "--all-accounts"});
  EXPECT_EQ(all.status, 0) << all.out;
  EXPECT_EQ(schema_violation(*box, all.out), "");
  EXPECT_TRUE(contains(all.out, "{\"name\":\"Ann Sales\",\"scope\":\"user\",\"account\":\"ann\""))
      << all.out;
}

// A destination install is checked by the same destination: its own files,
// registration and default data source, below the destination.
TEST_P(Check, ADestinationInstallIsCheckedBelowThatDestination) {
  const std::string volume = "/Volumes/Disk";
  box->make_dir(volume + "/Library");
  ASSERT_EQ(box->run_program({"-postinstall", volume}, options()).err, "OK\n");
  for (const std::string& path :
       {expected::kAnsiLibrary, expected::kUnicodeLibrary, kAnsiSetup, kUnicodeSetup}) {
    std::filesystem::create_directories(
        std::filesystem::path(box->host(volume + path)).parent_path());
    std::filesystem::copy_file(ZEPHRANE_FAKE_DRIVER, box->host(volume + path));
  }
  const sandbox::RunResult json = check({"--json", volume});
  EXPECT_EQ(json.status, 0) << json.out;
  EXPECT_EQ(schema_violation(*box, json.out), "");
  EXPECT_TRUE(contains(json.out, "\"destination\":\"/Volumes/Disk\"")) << json.out;
  EXPECT_TRUE(contains(json.out, "\"mode\":\"user\"")) << json.out;
  EXPECT_TRUE(contains(json.out, "\"registry\":\"" + volume + "/Library/ODBC/odbcinst.ini\""))
      << json.out;
  EXPECT_TRUE(contains(json.out, "\"driver_value\":\"" + volume + expected::kAnsiLibrary))
      << json.out;

  // The running system has no registration of its own: checked without the
  // destination, that is a problem.
  const sandbox::RunResult system = check();
  EXPECT_EQ(system.status, 1) << system.out;
  EXPECT_TRUE(contains(system.out, "problem: \"" + std::string(expected::kAnsi) +
                                       "\" is not registered in /Library/ODBC/odbcinst.ini"))
      << system.out;
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// Where one odbc.ini is both the files a destination run reads, it is
// listed once, and once missing it is reported missing once.
TEST_P(Check, ADestinationsFilesAreEachListedAndJudgedOnce) {
  const std::string volume = "/Volumes/Disk";
  const std::string sources = volume + "/Library/ODBC/odbc.ini";
  box->make_dir(volume + "/Library");
  ASSERT_EQ(box->run_program({"-postinstall", volume}, options()).err, "OK\n");

  const sandbox::RunResult listed = check({volume});
  EXPECT_EQ(occurrences(listed.out, ": " + sources + ": "), 1u) << listed.out;
  EXPECT_TRUE(contains(listed.out, "  user odbc.ini: " + sources + ": ")) << listed.out;
  const sandbox::RunResult json = check({"--json", volume});
  EXPECT_EQ(schema_violation(*box, json.out), "");
  EXPECT_EQ(occurrences(json.out, "\"path\":\"" + sources + "\""), 1u) << json.out;

  ASSERT_EQ(::unlink(box->host(sources).c_str()), 0);
  const sandbox::RunResult missing = check({volume});
  EXPECT_EQ(missing.status, 1) << missing.out;
  EXPECT_EQ(occurrences(missing.out, sources + " is missing"), 1u) << missing.out;
}

// Another vendor's data source names its driver as the driver manager's own
// packages register it, in /etc/odbcinst.ini: it is registered, and its
// library is judged where that registration puts it.
TEST_P(Check, ADriverOfTheDriverManagersOwnRegistryIsRegistered) {
  install();
  box->make_dir("/opt/vendor");
  std::filesystem::copy_file(ZEPHRANE_FAKE_DRIVER, box->host("/opt/vendor/libsqlite3odbc.so"));
  box->write_file("/.sandbox/etc/odbcinst.ini",
                  "[SQLite3]\nDriver = /opt/vendor/libsqlite3odbc.so\n\n"
                  "[Gone Vendor]\nDriver = /opt/vendor/gone.so\n");
  box->write_file("/Library/ODBC/odbc.ini",
                  box->read_file("/Library/ODBC/odbc.ini") +
                      "\n[Sales]\nDriver = SQLite3\n\n[Old]\nDriver = Gone Vendor\n\n"
                      "[Stray]\nDriver = Zq Registered Nowhere\n",
                  0664, 0, 80);

  const sandbox::RunResult text = check();
  EXPECT_EQ(text.status, 0) << text.out;
  EXPECT_FALSE(contains(text.out, "\"SQLite3\", which is not registered")) << text.out;
  EXPECT_FALSE(contains(text.out, "\"Sales\"")) << text.out;
  EXPECT_TRUE(contains(text.out,
                       "note: system data source \"Old\" in /Library/ODBC/odbc.ini: its driver "
                       "library /opt/vendor/gone.so is missing"))
      << text.out;
  EXPECT_TRUE(contains(text.out,
                       "note: system data source \"Stray\" in /Library/ODBC/odbc.ini names "
                       "driver \"Zq Registered Nowhere\", which is not registered"))
      << text.out;
}

// An account's files keep the modes it chose, less group and other write:
// a home install with ann's 0600 odbc.ini is healthy, and so is a system
// install looked at with every account; once group write is back, the home
// install's file is a problem and the account's file elsewhere a warning.
TEST_P(Check, AnAccountsOwnModeIsFineUnlessGroupOrOthersMayWrite) {
  const std::string home = "/Users/ann";
  const std::string own = home + "/Library/ODBC/odbc.ini";
  box->make_dir(home + "/Library/ODBC", 0755, 501, 20);
  box->write_file(own, "", 0600, 501, 20);
  ASSERT_EQ(box->run_program({"-postinstall", home}, options()).err, "OK\n");
  for (const std::string& path :
       {expected::kAnsiLibrary, expected::kUnicodeLibrary, kAnsiSetup, kUnicodeSetup}) {
    std::filesystem::create_directories(
        std::filesystem::path(box->host(home + path)).parent_path());
    std::filesystem::copy_file(ZEPHRANE_FAKE_DRIVER, box->host(home + path));
  }
  ASSERT_EQ(box->lstat_of(own).st_mode & 07777, 0600u);

  const sandbox::RunResult json = check({"--json", home});
  EXPECT_EQ(json.status, 0) << json.out;
  EXPECT_EQ(schema_violation(*box, json.out), "");
  EXPECT_TRUE(contains(json.out, "\"path\":\"" + own +
                                     "\",\"state\":\"regular\",\"mode\":\"0600\",\"uid\":501,"
                                     "\"gid\":20,\"expected\":{\"modes\":[\"0644\"],"
                                     "\"keeps_owners_mode\":true,\"uid\":501,\"gid\":20},"
                                     "\"as_expected\":true"))
      << json.out;
  install();
  const sandbox::RunResult all = check({"--all-accounts"});
  EXPECT_FALSE(contains(all.out, own + " has mode")) << all.out;

  ASSERT_EQ(::chmod(box->host(own).c_str(), 0664), 0);
  const sandbox::RunResult home_check = check({home});
  EXPECT_EQ(home_check.status, 1) << home_check.out;
  EXPECT_TRUE(contains(home_check.out, "problem: user odbc.ini file " + own +
                                           " has mode 0664 and owner 501:20, not owner "
                                           "501 without group or other write"))
      << home_check.out;
  const sandbox::RunResult all_again = check({"--all-accounts"});
  EXPECT_TRUE(contains(all_again.out, "warning: user odbc.ini file " + own + " has mode 0664"))
      << all_again.out;
}

// A legacy file with a data source the current file lacks is waiting to be
// imported; another vendor's data source without its library is noted.
// Neither fails the check.
TEST_P(Check, UnimportedLegacyFilesAndOtherVendorsMissingLibrariesAreReported) {
  install();
  box->write_file("/Library/Preferences/ODBC.preference",
                  "[ODBC Data Sources]\nOld Sales = Old Driver\n\n[Old Sales]\nDriver = /x.so\n"
                  "\n[Local Zephrane]\nDriver = " +
                      expected::kAnsiLibrary + "\n");
  box->write_file(
      "/Library/ODBC/odbc.ini",
      box->read_file("/Library/ODBC/odbc.ini") + "\n[Vendor]\nDriver = /opt/vendor/gone.so\n", 0664,
      0, 80);
  box->write_file(std::string(sandbox::kRootHome) + "/Library/Preferences/ODBC.preference",
                  "[Mine]\nDriver = /y.so\n");
  const sandbox::RunResult text = check();
  EXPECT_EQ(text.status, 0) << text.out;
  // Where the driver manager counts uses, running the setup again adds one:
  // the advice takes it back.
  const std::string take_back =
      unixodbc() ? ", then zephrane-odbc-remove to take back the use it adds" : "";
  EXPECT_TRUE(contains(text.out,
                       "warning: legacy file /Library/Preferences/ODBC.preference holds "
                       "\"Old Sales\", not in /Library/ODBC/odbc.ini: run "
                       "zephrane-odbc-setup again" +
                           take_back + "\n"))
      << text.out;
  EXPECT_TRUE(contains(text.out, "warning: legacy file " + std::string(sandbox::kRootHome) +
                                     "/Library/Preferences/ODBC.preference holds \"Mine\", not "
                                     "in " +
                                     kRootUserIni +
                                     ": run zephrane-odbc-setup again as root, which imports "
                                     "every account's legacy files" +
                                     take_back + "\n"))
      << text.out;
  EXPECT_TRUE(contains(text.out,
                       "note: system data source \"Vendor\" in /Library/ODBC/odbc.ini: "
                       "its driver library /opt/vendor/gone.so is missing"))
      << text.out;
  const sandbox::RunResult json = check({"--json"});
  EXPECT_EQ(schema_violation(*box, json.out), "");
  EXPECT_TRUE(contains(json.out, "\"missing_sections\":[\"Old Sales\"]")) << json.out;
}

// An ordinary account runs it too: the system's files are readable, and its
// own home is the user one.
TEST_P(Check, AnOrdinaryAccountSeesTheSameHealthyInstall) {
  install();
  sandbox::RunOptions as_ann = options();
  as_ann.as = "501:20";
  const sandbox::RunResult json = check({"--json"}, as_ann);
  EXPECT_EQ(json.status, 0) << json.out << json.err;
  EXPECT_EQ(schema_violation(*box, json.out), "");
  EXPECT_TRUE(contains(json.out, "\"running_account\":\"ann\"")) << json.out;
  EXPECT_TRUE(contains(json.out, "\"path\":\"/Users/ann/Library/ODBC/odbc.ini\"")) << json.out;
}

// A path in an account's file is looked at with that account's rights:
// root's report tells of root's own 0700 folder no more than ann could see,
// whereas the same path in the system's file is root's to look at.
TEST_P(Check, AnAccountsDriverPathIsLookedAtWithThatAccountsRights) {
  install();
  // A library of ours by its path, in a folder of root's that only root may
  // search.
  const std::string secret = std::string(sandbox::kRootHome) + "/secret";
  const std::string key = secret + expected::kAnsiLibrary;
  box->make_dir(secret, 0700);
  box->write_file(key, "root's secret", 0600);
  box->write_file("/Users/ann/Library/ODBC/odbc.ini",
                  "[Peek]\nDriver = " + key + "\n\n[Probe]\nDriver = " + secret + "/nothing.so\n",
                  0644, 501, 20);
  box->write_file(
      "/Library/ODBC/odbc.ini",
      box->read_file("/Library/ODBC/odbc.ini") + "\n[Root Peek]\nDriver = " + key + "\n", 0664, 0,
      80);

  struct Case {
    const char* what;
    std::string as;
  };
  const Case cases[] = {{"root", ""}, {"ann herself", "501:20"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    sandbox::RunOptions how = options();
    how.as = c.as;
    const sandbox::RunResult json = check({"--json", "--all-accounts"}, how);
    EXPECT_EQ(json.status, 1) << json.out << json.err;
    EXPECT_EQ(schema_violation(*box, json.out), "");
    const std::string peek = json_data_source(json.out, "Peek");
    EXPECT_TRUE(contains(peek, "\"account\":\"ann\"")) << json.out;
    EXPECT_TRUE(contains(peek, "\"library\":{\"path\":\"" + key +
                                   "\",\"state\":\"unreadable\","
                                   "\"through_link\":false,\"elf\":null,\"loadable\":false}"))
        << peek;
    // Whether something is missing in root's folder is not ann's to learn.
    EXPECT_FALSE(contains(json.out, "nothing.so")) << json.out;
    if (c.as.empty()) {
      EXPECT_TRUE(contains(json_data_source(json.out, "Root Peek"),
                           "\"state\":\"regular\",\"through_link\":false,\"elf\":\"not-elf\""))
          << json.out;
    }
  }
  const sandbox::RunResult text = check({"--all-accounts"});
  EXPECT_TRUE(contains(text.out,
                       "problem: user data source \"Peek\" of ann in "
                       "/Users/ann/Library/ODBC/odbc.ini: its Driver " +
                           key + " cannot be read"))
      << text.out;
}

// The same holds for a destination tree an account owns: the Driver paths
// its registration names are that account's to name.
TEST_P(Check, ADestinationAccountsDriverPathsAreLookedAtWithItsRights) {
  const std::string secret = std::string(sandbox::kRootHome) + "/secret";
  const std::string key = secret + expected::kAnsiLibrary;
  box->make_dir(secret, 0700);
  box->write_file(key, "root's secret", 0600);
  const std::string volume = "/Volumes/Ann";
  box->make_dir(volume, 0755, 501, 20);
  box->make_dir(volume + "/Library", 0755, 501, 20);
  box->make_dir(volume + "/Library/ODBC", 0755, 501, 20);
  box->write_file(
      volume + "/Library/ODBC/odbcinst.ini",
      "[" + std::string(expected::kAnsi) + "]\nDriver = " + key + "\nSetup = " + key + "\n", 0644,
      501, 20);
  const sandbox::RunResult json = check({"--json", volume});
  EXPECT_EQ(schema_violation(*box, json.out), "");
  EXPECT_TRUE(contains(json.out, "\"driver\":{\"path\":\"" + key + "\",\"state\":\"unreadable\""))
      << json.out;
  EXPECT_TRUE(contains(json.out, "\"setup\":{\"path\":\"" + key + "\",\"state\":\"unreadable\""))
      << json.out;
  EXPECT_FALSE(
      contains(json.out, "\"state\":\"regular\",\"through_link\":false,\"elf\":\"not-elf\""))
      << json.out;
}

// A data source's name may carry any byte: the text report escapes every
// byte that is not printable UTF-8, the JSON report stays valid JSON.
TEST_P(Check, HostileBytesInADataSourceNameAreEscapedInTextAndValidInJson) {
  install();
  const std::string name =
      "Evil\x9b"
      "2J\x1b[31m\x07\xc2\x9b\xff\x7f\xe2\x82 Z\xc3\xbcrich";
  box->write_file("/Library/ODBC/odbc.ini",
                  box->read_file("/Library/ODBC/odbc.ini") + "\n[" + name +
                      "]\nDriver = " + expected::kAnsiLibrary + "\n",
                  0664, 0, 80);
  const sandbox::RunResult text = check();
  EXPECT_EQ(text.status, 0) << text.out;
  EXPECT_EQ(first_unprintable(text.out), std::string::npos) << text.out;
  EXPECT_TRUE(contains(text.out,
                       "\"Evil\\x9b2J\\x1b[31m\\x07\\xc2\\x9b\\xff\\x7f\\xe2\\x82 Zürich\", "
                       "system, ANSI driver"))
      << text.out;

  const sandbox::RunResult json = check({"--json"});
  EXPECT_EQ(json.status, 0);
  EXPECT_EQ(schema_violation(*box, json.out), "");
  EXPECT_TRUE(contains(json.out,
                       "\"name\":\"Evil\\ufffd2J\\u001b[31m\\u0007\\u009b\\ufffd\\u007f"
                       "\\ufffd\\ufffd Zürich\""))
      << json.out;
}

// A finding's advice may name the data source too ("set Driver in [...]"):
// it is escaped by the same rule.
TEST_P(Check, AHostileNameInAFindingsAdviceIsEscapedToo) {
  install();
  const std::string name =
      "Evil\x9b"
      "2J\x1b[31m";
  box->write_file("/Users/ann/Library/ODBC/odbc.ini",
                  "[ODBC Data Sources]\n" + name + " = Halvoren Zephrane ODBC Driver\n", 0644, 501,
                  20);
  const sandbox::RunResult text = check({"--all-accounts"});
  EXPECT_EQ(text.status, 1) << text.out;
  EXPECT_EQ(first_unprintable(text.out), std::string::npos) << text.out;
  EXPECT_TRUE(contains(text.out, "has no Driver entry: set Driver in [Evil\\x9b2J\\x1b[31m] to "))
      << text.out;
}

// A FIFO, a device node and a link to /dev/null at paths the files name,
// the system's and an account's: each is told for what it is, and neither
// the FIFO nor the device is ever opened.
TEST_P(Check, AFifoOrADeviceAtANamedPathIsNeverOpened) {
  install();
  box->make_dir("/Users/ann/lib", 0755, 501, 20);
  box->make_dir("/opt/trap");
  for (const std::string folder : {"/Users/ann/lib", "/opt/trap"}) {
    ASSERT_EQ(::mkfifo(box->host(folder + "/fifo.so").c_str(), 0666), 0);
    ASSERT_EQ(::mknod(box->host(folder + "/device.so").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    box->symlink("/dev/null", folder + "/null.so");
  }
  const auto data_sources = [](const std::string& folder, const std::string& prefix) {
    std::string listing = "[ODBC Data Sources]\n", sections;
    for (const char* kind : {"fifo", "device", "null"}) {
      listing += prefix + kind + " = Halvoren Zephrane ODBC Driver\n";
      sections += "\n[" + prefix + kind + "]\nDriver = " + folder + "/" + kind + ".so\n";
    }
    return listing + sections;
  };
  box->write_file("/Users/ann/Library/ODBC/odbc.ini", data_sources("/Users/ann/lib", "ann "), 0644,
                  501, 20);
  box->write_file("/Library/ODBC/odbc.ini", data_sources("/opt/trap", "system "), 0664, 0, 80);
  OpenWatch watch;
  for (const std::string folder : {"/Users/ann/lib", "/opt/trap"}) {
    for (const char* kind : {"fifo", "device"}) watch.watch(box->host(folder + "/" + kind + ".so"));
  }

  const sandbox::RunResult json = check({"--json", "--all-accounts"});
  EXPECT_EQ(json.status, 1) << "137 means it hung: " << json.out << json.err;
  EXPECT_EQ(schema_violation(*box, json.out), "");
  for (const std::string prefix : {"ann ", "system "}) {
    for (const char* kind : {"fifo", "device", "null"}) {
      const std::string entry = json_data_source(json.out, prefix + kind);
      SCOPED_TRACE(prefix + kind);
      EXPECT_TRUE(contains(entry, "\"state\":\"not-regular\"")) << json.out;
      EXPECT_TRUE(contains(entry, std::string("\"through_link\":") +
                                      (std::string(kind) == "null" ? "true" : "false")))
          << entry;
    }
  }
  EXPECT_EQ(watch.opens(), 0);
}

// A FIFO swapped in for a regular file over and over while the check runs,
// at every path of an account's and of the system's data sources: whatever
// moment the swap falls on, the FIFO is never opened.
TEST_P(Check, AFifoSwappedInAtANamedPathIsNeverOpened) {
  install();
  constexpr int kPaths = 160;
  box->make_dir("/Users/ann/lib", 0755, 501, 20);
  box->make_dir("/opt/swap");
  OpenWatch watch;
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string ann = "[ODBC Data Sources]\n", system = ann, ann_sections, system_sections;
  for (int i = 0; i < kPaths; ++i) {
    const std::string folder = i % 2 == 0 ? "/Users/ann/lib" : "/opt/swap";
    const std::string library = folder + "/lib" + std::to_string(i) + ".so";
    const std::string trap = folder + "/trap" + std::to_string(i);
    box->write_file(library, "not a library", 0644, i % 2 == 0 ? 501 : 0, 20);
    ASSERT_EQ(::mkfifo(box->host(trap).c_str(), 0666), 0);
    watch.watch(box->host(trap));
    pairs.push_back({box->host(library), box->host(trap)});
    const std::string entry = "Swap " + std::to_string(i);
    (i % 2 == 0 ? ann : system) += entry + " = Halvoren Zephrane ODBC Driver\n";
    (i % 2 == 0 ? ann_sections : system_sections) +=
        "\n[" + entry + "]\nDriver = " + library + "\n";
  }
  box->write_file("/Users/ann/Library/ODBC/odbc.ini", ann + ann_sections, 0644, 501, 20);
  box->write_file("/Library/ODBC/odbc.ini", system + system_sections, 0664, 0, 80);

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      for (const auto& [library, trap] : pairs) {
        (void)::renameat2(AT_FDCWD, library.c_str(), AT_FDCWD, trap.c_str(), RENAME_EXCHANGE);
      }
    }
  });
  for (int run = 0; run < 4; ++run) {
    const sandbox::RunResult json = check({"--json", "--all-accounts"});
    EXPECT_EQ(json.status, 1) << "137 means it hung: " << json.err;
    EXPECT_EQ(schema_violation(*box, json.out), "");
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(watch.opens(), 0);
}

INSTANTIATE_TEST_SUITE_P(DriverManagers, Check, ::testing::ValuesIn(kManagers),
                         [](const ::testing::TestParamInfo<Manager>& info) {
                           return std::string(info.param.name);
                         });

// With both installed, the setup registers with the first of the build's
// order; the other is reported too, and nothing it lacks fails the check.
TEST(CheckBothDriverManagers, TheOneTheSetupUsesDecidesAndTheOtherIsReported) {
  SANDBOX_REQUIRED();
  Sandbox box("CheckBothDriverManagers");
  box.make_dir("/Library/ODBC", 0775);
  box.write_file("/Library/ODBC/odbc.ini", "");
  ASSERT_EQ(box.run_program({"-postinstall", "/"}).err, "OK\n");
  for (const std::string& path : {expected::kAnsiLibrary, expected::kUnicodeLibrary}) {
    std::filesystem::create_directories(std::filesystem::path(box.host(path)).parent_path());
    std::filesystem::copy_file(ZEPHRANE_FAKE_DRIVER, box.host(path));
  }
  sandbox::RunOptions how;
  how.binds.push_back(std::string(ZEPHRANE_STAGE_DIR) + ":/opt/zephrane");
  const sandbox::RunResult text = box.run({kCheck}, how);
  EXPECT_EQ(text.status, 0) << text.out;
  EXPECT_TRUE(contains(text.out, "unixODBC (the driver manager zephrane-odbc-setup uses)"))
      << text.out;
  EXPECT_TRUE(contains(text.out, "\niODBC (also installed)")) << text.out;
  // unixODBC keeps no "ODBC Drivers" list, which iODBC would show.
  EXPECT_TRUE(contains(text.out,
                       "warning: \"Halvoren Zephrane ODBC Driver\" has no \"ODBC "
                       "Drivers\" entry in /Library/ODBC/odbcinst.ini"))
      << text.out;
}

// Usage errors end at once with status 2 and the usage on standard error.
TEST(CheckCommandLine, UsageErrorsHelpAndVersion) {
  SANDBOX_REQUIRED();
  Sandbox box("CheckCommandLine");
  sandbox::RunOptions how;
  how.binds.push_back(std::string(ZEPHRANE_STAGE_DIR) + ":/opt/zephrane");
  struct Case {
    Strings arguments;
    int status;
    std::string out_begins, err_begins;
  };
  const Case cases[] = {
      {{"--frobnicate"}, 2, "", "zephrane-odbc-check: unknown option --frobnicate\nusage: "},
      {{"/Volumes/A", "/Volumes/B"},
       2,
       "",
       "zephrane-odbc-check: more than one destination\nusage: "},
      {{"--help"}, 0, "usage: zephrane-odbc-check [--json] [--all-accounts] [DESTINATION]\n", ""},
      {{"--version"}, 0, "zephrane-odbc-check ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    Strings command{kCheck};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    const sandbox::RunResult result = box.run(command, how);
    EXPECT_EQ(result.status, c.status);
    EXPECT_TRUE(result.out.starts_with(c.out_begins)) << result.out;
    EXPECT_TRUE(result.err.starts_with(c.err_begins)) << result.err;
    if (c.out_begins.empty()) {
      EXPECT_EQ(result.out, "");
    }
    if (c.err_begins.empty()) {
      EXPECT_EQ(result.err, "");
    }
  }
}

}  // namespace
