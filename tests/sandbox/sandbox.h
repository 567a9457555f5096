// Test harness: run the installed program as root inside a private mount
// namespace whose root is a scratch folder in the build tree (see `enter`).
//
// A Sandbox owns one scratch root. Tests lay out files, folders, links and
// accounts at paths as the program sees them ("/Library/ODBC/odbc.ini"),
// run the program or any command inside, and then inspect the results from
// outside through host().
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

// Where the installed program appears inside every sandbox.
inline constexpr const char* kProgram = "/opt/zephrane/bin/zephrane-odbc-setup";
// Root's home in the sandbox's user database, as on the package's platform.
inline constexpr const char* kRootHome = "/var/root";

// The driver managers a test runs against, each with the other one hidden.
struct Manager {
  const char* name;
  bool hide_unixodbc;
  bool hide_iodbc;
};
inline constexpr Manager kManagers[] = {{"unixODBC", false, true}, {"iODBC", true, false}};
inline void PrintTo(const Manager& manager, std::ostream* out) { *out << manager.name; }

struct Account {
  std::string name;
  uid_t uid;
  gid_t gid;
  std::string home;
};

struct RunOptions {
  std::vector<std::string> env;      // NAME=VALUE, added to an otherwise empty environment
  bool hide_driver_manager = false;  // every driver manager
  bool hide_unixodbc = false;        // unixODBC only: the program then finds iODBC
  bool hide_iodbc = false;           // iODBC only
  std::string as;                    // "UID:GID" to run as that account, no groups
  std::vector<std::string> binds;    // "HOST:INSIDE"
  std::string setup;                 // shell run as root before entering, $ROOT = scratch root
};

// Options that leave `manager` the only driver manager the program finds.
inline RunOptions options_for(const Manager& manager) {
  RunOptions chosen;
  chosen.hide_unixodbc = manager.hide_unixodbc;
  chosen.hide_iodbc = manager.hide_iodbc;
  return chosen;
}

// The running test's name, usable as a sandbox name ('/' of a
// parameterised test made '_').
std::string current_test_name();

struct RunResult {
  int status;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

class Sandbox {
 public:
  // A fresh, empty scratch root named after the test, with root and a
  // few service accounts in its user database.
  explicit Sandbox(std::string_view name);
  // Removes the scratch root, unless the test has failed: then it stays
  // for a look at what the program left.
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Whether this machine can run sandboxes at all (root, mount namespaces).
  static bool usable(std::string* why_not);

  // The host path of a path as the program sees it.
  std::string host(std::string_view inside) const;

  // Parents are created as needed, owned by root with mode 0755.
  void make_dir(std::string_view inside, mode_t mode = 0755, uid_t uid = 0, gid_t gid = 0);
  void write_file(std::string_view inside, std::string_view content, mode_t mode = 0644,
                  uid_t uid = 0, gid_t gid = 0);
  void symlink(std::string_view target, std::string_view inside);
  void add_account(const Account& account);

  bool exists(std::string_view inside) const;            // without following a final link
  std::string read_file(std::string_view inside) const;  // "" when missing
  struct stat lstat_of(std::string_view inside) const;   // zero-filled when missing

  RunResult run(const std::vector<std::string>& command, const RunOptions& options = {}) const;
  // The installed program with these arguments after element 0.
  RunResult run_program(const std::vector<std::string>& arguments, RunOptions options = {}) const;
  // The driver manager's own query tool, pointed at the package's files.
  RunResult odbcinst(const std::vector<std::string>& arguments) const;

  const std::string& root() const { return root_; }

 private:
  void write_user_database() const;

  std::string dir_;
  std::string root_;
  std::vector<Account> accounts_;
};

bool running_in_ci();

// "file 0644 501:20", "dir 0750 0:0", "fifo 0644 0:0", "link", "missing":
// one string, so a failure shows everything at once.
std::string attributes(const Sandbox& box, const std::string& inside);
// Every entry below a folder with its attributes and content, sorted, links
// not followed.
std::vector<std::string> snapshot(const Sandbox& box, const std::string& inside);

}  // namespace sandbox

// Skips a test that needs the sandbox where it cannot run, except under
// CI=true, where it fails instead.
#define SANDBOX_REQUIRED()                                                    \
  do {                                                                        \
    std::string sandbox_why_not;                                              \
    if (!::sandbox::Sandbox::usable(&sandbox_why_not)) {                      \
      if (::sandbox::running_in_ci()) FAIL() << sandbox_why_not;              \
      GTEST_SKIP() << "needs root and mount namespaces: " << sandbox_why_not; \
    }                                                                         \
  } while (0)
