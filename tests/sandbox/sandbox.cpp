/*
 * Builds a disposable root tree in a scratch folder, runs commands against it through the enter
 * script, and returns their status and captured output. The constructor wipes and lays out the
 * tree, the file and account calls fill it, and run() turns its options into script arguments for
 * spawn(), which forks and waits. Callers name paths as seen from inside, and host() puts the
 * tree's root in front. Sandboxes with the same name share a folder, so a process-wide count
 * decides which destructor may delete it.
 */
#include "sandbox.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "file_bytes.h"

namespace sandbox {

std::string current_test_name() {
  // Needs a running test, because current_test_info() is null outside one. A slash, as in
  // "Case/0", becomes "Case_0" so that the name stays a single folder level.
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

namespace fs = std::filesystem;

namespace {

// Runs argv with stdout and stderr captured in files; returns the status.
int spawn(const std::vector<std::string>& argv, const std::string& out_path,
          const std::string& err_path) {
  const pid_t child = fork();
  if (child == 0) {
    // Close-on-exec drops these descriptors when the command starts, while the dup2 copies on 0, 1
    // and 2 stay open.
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int none = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // 126 means the redirections could not be set up and 127 that exec failed; a command ending
    // with either number looks the same to the caller.
    if (out < 0 || err < 0 || none < 0) _exit(126);
    dup2(none, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does not search PATH, so argv[0] has to be a path.
    execv(args[0], args.data());
    _exit(127);
  }
  if (child < 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Death by a signal is reported the way a shell does it: signal 9 gives 137.
  return 128 + WTERMSIG(status);
}

// Folders made on the way to a path get 0755 whatever the caller's umask:
// a root run trusts only folders that no one else can write.
class ScopedUmask {
 public:
  // The umask belongs to the whole process, so the old value has to come back at the end of the
  // scope.
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

// How many Sandbox objects hold each scratch folder.
std::map<std::string, int>& live_sandboxes() {
  // Keyed by the scratch folder's path, because sandboxes with the same name share that folder.
  static std::map<std::string, int> live;
  return live;
}

}  // namespace

// Gives one comparable text, such as "file 0644 501:20", or just "link" for a symbolic link, whose
// own mode bits mean nothing on Linux.
std::string attributes(const Sandbox& box, const std::string& inside) {
  if (!box.exists(inside)) return "missing";
  const struct stat st = box.lstat_of(inside);
  const char* kind = S_ISREG(st.st_mode)    ? "file"
                     : S_ISDIR(st.st_mode)  ? "dir"
                     : S_ISLNK(st.st_mode)  ? "link"
                     : S_ISFIFO(st.st_mode) ? "fifo"
                                            : "other";
  if (S_ISLNK(st.st_mode)) return kind;
  char text[64];
  std::snprintf(text, sizeof text, "%s %04o %u:%u", kind, unsigned(st.st_mode & 07777),
                unsigned(st.st_uid), unsigned(st.st_gid));
  return text;
}

std::vector<std::string> snapshot(const Sandbox& box, const std::string& inside) {
  std::vector<std::string> entries{inside + " " + attributes(box, inside)};
  // symlink_status does not follow links, so a link to a folder is listed as one entry and not
  // walked.
  if (!fs::is_directory(fs::symlink_status(box.host(inside)))) return entries;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(box.host(inside))) {
    // Cuts the host prefix off, so entries read as inside paths and do not depend on where the
    // scratch folder lies.
    const std::string path = inside + e.path().string().substr(box.host(inside).size());
    entries.push_back(path + " " + attributes(box, path) + " " +
                      (e.is_regular_file() ? box.read_file(path) : ""));
  }
  // Directory iteration has no fixed order; without sorting, two snapshots of the same tree could
  // differ.
  std::sort(entries.begin(), entries.end());
  return entries;
}

bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

bool Sandbox::usable(std::string* why_not) {
  // The checks run once per process and later calls reuse the answer. The first failing check sets
  // the reason, which stays empty when the sandbox is usable.
  static int verdict = -1;  // -1 unknown, 0 no, 1 yes
  static std::string reason;
  if (verdict < 0) {
    if (geteuid() != 0) {
      reason = "not running as root";
      verdict = 0;
    } else if (std::system("unshare --mount --propagation private true >/dev/null 2>&1") != 0) {
      reason = "unshare --mount failed";
      verdict = 0;
    } else if (!fs::exists(ZEPHRANE_STAGE_DIR "/bin/zephrane-odbc-setup")) {
      reason = "the program is not installed in " ZEPHRANE_STAGE_DIR;
      verdict = 0;
    } else {
      verdict = 1;
    }
  }
  if (why_not != nullptr) *why_not = reason;
  return verdict == 1;
}

Sandbox::Sandbox(std::string_view name)
    : dir_(std::string(ZEPHRANE_SANDBOX_DIR) + "/" + std::string(name)), root_(dir_ + "/root") {
  // Counted before the old tree is wiped: replacing a sandbox by one of the same name takes the
  // count from 1 to 2, and the old one's destructor brings it back to 1.
  ++live_sandboxes()[dir_];
  const ScopedUmask tree_mask(022);
  std::error_code ignored;
  // A previous run may have left immutable files behind.
  std::system(("chattr -R -i '" + dir_ + "' >/dev/null 2>&1").c_str());
  fs::remove_all(dir_, ignored);
  fs::create_directories(root_ + "/.sandbox/etc");
  fs::create_directories(root_ + "/tmp");
  fs::create_directories(root_ + "/Users");
  fs::create_directories(root_ + kRootHome);
  accounts_ = {{"root", 0, 0, kRootHome},
               {"daemon", 1, 1, kRootHome},
               {"nobody", 65534, 65534, "/var/empty"}};
  write_user_database();
  test_support::write_file(root_ + "/.sandbox/etc/nsswitch.conf",
                           "passwd: files\ngroup: files\nshadow: files\nhosts: files\n");
}

Sandbox::~Sandbox() {
  // A test that makes a fresh sandbox of the same name makes it before the
  // old one goes: the folder is the new one's then.
  if (--live_sandboxes()[dir_] > 0) return;
  live_sandboxes().erase(dir_);
  // After a failure the tree stays on disk, until the next sandbox of that name clears it.
  if (::testing::Test::HasFailure()) return;
  std::system(("chattr -R -i '" + dir_ + "' >/dev/null 2>&1").c_str());
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

// Rewrites both files in full from accounts_, giving lines like
// "tester:x:501:20::/Users/tester:/bin/sh". The groups are a fixed list, so adding an account adds
// no group.
void Sandbox::write_user_database() const {
  std::string passwd;
  std::string group =
      "wheel:x:0:root\ndaemon:x:1:\nstaff:x:20:\nadmin:x:80:root\nnogroup:x:65534:\n";
  for (const Account& a : accounts_) {
    passwd += a.name + ":x:" + std::to_string(a.uid) + ":" + std::to_string(a.gid) + "::" + a.home +
              ":/bin/sh\n";
  }
  test_support::write_file(root_ + "/.sandbox/etc/passwd", passwd);
  test_support::write_file(root_ + "/.sandbox/etc/group", group);
}

// Plain joining: the inside path must start with a slash.
std::string Sandbox::host(std::string_view inside) const { return root_ + std::string(inside); }

// Mode and owner go to the last folder only. Asking for /Library/ODBC with 0775 leaves a newly
// made /Library at 0755.
void Sandbox::make_dir(std::string_view inside, mode_t mode, uid_t uid, gid_t gid) {
  const ScopedUmask tree_mask(022);
  const std::string path = host(inside);
  fs::create_directories(path);
  ::chmod(path.c_str(), mode);
  ::lchown(path.c_str(), uid, gid);
}

void Sandbox::write_file(std::string_view inside, std::string_view content, mode_t mode, uid_t uid,
                         gid_t gid) {
  const ScopedUmask tree_mask(022);
  const std::string path = host(inside);
  fs::create_directories(fs::path(path).parent_path());
  test_support::write_file(path, content);
  ::chmod(path.c_str(), mode);
  ::lchown(path.c_str(), uid, gid);
}

void Sandbox::symlink(std::string_view target, std::string_view inside) {
  const ScopedUmask tree_mask(022);
  // An entry already at this path is unlinked first, since symlink() fails on an existing name.
  // The target is stored exactly as given, without the host prefix.
  const std::string path = host(inside);
  fs::create_directories(fs::path(path).parent_path());
  ::unlink(path.c_str());
  ::symlink(std::string(target).c_str(), path.c_str());
}

void Sandbox::add_account(const Account& account) {
  accounts_.push_back(account);
  write_user_database();
}

bool Sandbox::exists(std::string_view inside) const {
  struct stat st;
  // lstat looks at the entry itself, so a dangling link counts as existing.
  return ::lstat(host(inside).c_str(), &st) == 0;
}

std::string Sandbox::read_file(std::string_view inside) const {
  return test_support::read_file(host(inside));
}

struct stat Sandbox::lstat_of(std::string_view inside) const {
  struct stat st {};
  // A missing path yields all zeros, which also reads as owner root; ask exists() to tell the two
  // apart.
  if (::lstat(host(inside).c_str(), &st) != 0) st = {};
  return st;
}

RunResult Sandbox::run(const std::vector<std::string>& command, const RunOptions& options) const {
  std::vector<std::string> argv{ZEPHRANE_ENTER_SCRIPT, root_};
  if (options.hide_driver_manager) argv.push_back("--hide-driver-manager");
  if (options.hide_unixodbc) argv.push_back("--hide-unixodbc");
  if (options.hide_iodbc) argv.push_back("--hide-iodbc");
  for (const std::string& b : options.binds) argv.insert(argv.end(), {"--bind", b});
  for (const std::string& e : options.env) argv.insert(argv.end(), {"--env", e});
  if (!options.as.empty()) argv.insert(argv.end(), {"--as", options.as});
  if (!options.setup.empty()) argv.insert(argv.end(), {"--setup", options.setup});
  // Ends the script's own options, so that what follows is the command, even where its arguments
  // start with a dash.
  argv.push_back("--");
  argv.insert(argv.end(), command.begin(), command.end());

  // Each run reuses these two files, so runs of one sandbox must not overlap.
  const std::string out = dir_ + "/stdout", err = dir_ + "/stderr";
  const int status = spawn(argv, out, err);
  return {status, test_support::read_file(out), test_support::read_file(err)};
}

RunResult Sandbox::run_program(const std::vector<std::string>& arguments,
                               RunOptions options) const {
  // options is a copy, so the added bind does not reach the caller's object.
  options.binds.push_back(std::string(ZEPHRANE_STAGE_DIR) + ":/opt/zephrane");
  std::vector<std::string> command{kProgram};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return run(command, options);
}

RunResult Sandbox::odbcinst(const std::vector<std::string>& arguments) const {
  RunOptions options;
  // Points the tool at the sandbox's system folder and root's own data source file.
  options.env = {"ODBCSYSINI=/Library/ODBC",
                 std::string("ODBCINI=") + kRootHome + "/Library/ODBC/odbc.ini"};
  std::vector<std::string> command{"/usr/bin/odbcinst"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  return run(command, options);
}

}  // namespace sandbox
