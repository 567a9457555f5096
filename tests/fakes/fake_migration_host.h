// The migration's operating system in memory: a tree of folders, files and
// links by full path with owners and modes, a user database, and a log of
// every call as one line of text with full paths, so a test can compare the
// whole sequence. Links are never followed, which is all the migration
// needs: the descriptor calls refuse them. Parents are made as needed, as
// root's folders with mode 0755.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/migration_host.h"

namespace fakes {

// A descriptor stands for a path, not for a node: each call on one looks its path up in the tree
// again, so a change a test makes to the tree shows through descriptors that are already open.
// Calls log themselves before they decide their answer, so failed ones are in the log too.
class FakeMigrationHost final : public platform::MigrationHost {
 public:
  enum class Kind { folder, file, link, fifo };
  struct Node {
    Kind kind;
    bool shared = false;  // a file with more than one name
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;  // permission bits; 0 takes the kind's default
  };
  struct Account {
    uid_t uid;
    gid_t gid;
    std::string name;
    std::string home;
  };

  // Knobs.
  std::map<std::string, Node> tree{{"/", {Kind::folder}}};
  std::vector<Account> accounts;
  int fail_fork_at = 0;  // 1-based import whose fork fails; 0: none
  // How the imports that run end, in order; past the list, each exits 0.
  std::vector<platform::ImportEnd> import_ends;
  // Answers effective_user, owns what make_directory_at and create_file_at make, and, when it is
  // not 0, limits whom fchown can give a file to.
  uid_t run_user = 0;

  // What happened.
  std::vector<std::string> calls;

  void add_folder(const std::string& path, uid_t uid = 0, gid_t gid = 0, mode_t mode = 0755) {
    add(path, {Kind::folder, false, uid, gid, mode});
  }
  void add_file(const std::string& path, bool shared = false, uid_t uid = 0, gid_t gid = 0,
                mode_t mode = 0644) {
    add(path, {Kind::file, shared, uid, gid, mode});
  }
  void add_link(const std::string& path) { add(path, {Kind::link}); }
  void add_fifo(const std::string& path) { add(path, {Kind::fifo}); }
  // A home owned by `uid` with Library and Library/Preferences, holding the
  // legacy files asked for.
  void add_home(const std::string& home, bool data_sources_legacy, bool drivers_legacy, uid_t uid) {
    // Each level is added by name because a parent that add makes by itself would belong to root
    // instead of `uid`.
    add_folder(home, uid, 20);
    add_folder(home + "/Library", uid, 20);
    add_folder(home + "/Library/Preferences", uid, 20);
    if (data_sources_legacy)
      add_file(home + "/Library/Preferences/ODBC.preference", false, uid, 20);
    if (drivers_legacy) {
      add_file(home + "/Library/Preferences/ODBC Installer.preference", false, uid, 20);
    }
  }
  // The import tool where the migration runs it, root's all the way.
  void add_tool() {
    add_file("/Library/Application Support/Quenthal/bin/odbcimport", false, 0, 0, 0755);
  }

  // hand_out adds an entry and close takes it away, so 0 after a run means that every descriptor
  // was closed.
  std::size_t open_descriptors() const { return open_.size(); }
  // Picks the lines run_import wrote by their prefix. An import whose fork failed is among them,
  // as its line is written before the failure is decided.
  std::vector<std::string> imports() const {
    std::vector<std::string> found;
    for (const std::string& call : calls) {
      if (call.starts_with("import ")) found.push_back(call);
    }
    return found;
  }

  bool next_user(platform::UserEntry& entry) override {
    if (next_account_ >= accounts.size()) {
      calls.push_back("getpwent (end)");
      return false;
    }
    const Account& a = accounts[next_account_++];
    calls.push_back("getpwent " + a.name);
    entry = {a.uid, a.gid, a.name.c_str(), a.home.c_str()};
    return true;
  }
  void end_users() override { calls.push_back("endpwent"); }
  bool user_by_id(uid_t uid, platform::UserEntry& entry) override {
    calls.push_back("getpwuid " + std::to_string(uid));
    for (const Account& a : accounts) {
      if (a.uid == uid) {
        entry = {a.uid, a.gid, a.name.c_str(), a.home.c_str()};
        return true;
      }
    }
    return false;
  }
  uid_t effective_user() override { return run_user; }
  bool resolve(const char* path, platform::PathBuf& resolved) override {
    calls.push_back("realpath " + std::string(path));
    // Only a folder in the tree resolves, and its answer is the path as given; a link, a file or
    // an unknown path fails.
    if (!is(path, Kind::folder)) return false;
    return resolved.assign(path);
  }

  int open_directory(const char* path) override {
    calls.push_back("open " + std::string(path));
    return is(path, Kind::folder) ? hand_out(path) : -1;
  }
  int open_directory_at(int dir, const char* name) override {
    const std::string path = inside(dir, name);
    calls.push_back("openat " + path);
    return is(path, Kind::folder) ? hand_out(path) : -1;
  }
  int make_directory_at(int dir, const char* name, mode_t mode) override {
    const std::string path = inside(dir, name);
    calls.push_back("mkdirat " + path + " " + octal(mode));
    // A name already taken fails whatever its kind, as mkdirat does, and the node there keeps its
    // owner and mode.
    if (tree.contains(path)) return -1;
    add_folder(path, run_user, 0, mode);
    return 0;
  }
  platform::OpenedFile create_file_at(int dir, const char* name, mode_t mode) override {
    const std::string path = inside(dir, name);
    calls.push_back("openat create " + path + " " + octal(mode));
    // Worked out before add_file changes the tree, since afterwards the path would always be
    // found. A file or fifo already there is opened as it is and reported as not made; a folder, a
    // link or a missing parent folder ends in -1.
    const bool made = !tree.contains(path) && is(folder_of(path), Kind::folder);
    if (made) add_file(path, false, run_user, 0, mode);
    if (!is(path, Kind::file) && !is(path, Kind::fifo)) return {-1, false};
    return {hand_out(path), made};
  }
  int open_file_at(int dir, const char* name) override {
    const std::string path = inside(dir, name);
    calls.push_back("openat file " + path);
    // A fifo opens just as a file does, so the caller can tell them apart only by asking facts.
    return is(path, Kind::file) || is(path, Kind::fifo) ? hand_out(path) : -1;
  }
  platform::Presence presence_at(int dir, const char* name) override {
    const std::string path = inside(dir, name);
    calls.push_back("fstatat " + path);
    if (!tree.contains(path)) return platform::Presence::absent;
    return tree.at(path).kind == Kind::link ? platform::Presence::symbolic_link
                                            : platform::Presence::present;
  }
  bool facts(int fd, platform::FileFacts& facts) override {
    const std::string path = path_of(fd);
    calls.push_back("fstat " + path);
    const auto found = tree.find(path);
    if (found == tree.end()) return false;
    const Node& node = found->second;
    // A link would come out as a regular file here, but the open calls hand out no descriptor for
    // one.
    const mode_t type = node.kind == Kind::folder ? S_IFDIR
                        : node.kind == Kind::fifo ? S_IFIFO
                                                  : S_IFREG;
    // The device is the same for every node, so two descriptors name the same file exactly when
    // their inode numbers agree. A shared file with mode 0644 reports S_IFREG | 0644 and a link
    // count of 2.
    facts = {1, inode_of(path), type | node.mode, nlink_t(node.shared ? 2 : 1), node.uid, node.gid};
    return true;
  }
  int fchmod(int fd, mode_t mode) override {
    const std::string path = path_of(fd);
    calls.push_back("fchmod " + path + " " + octal(mode));
    // Without the check, operator[] would add a node for a path the tree does not hold.
    if (tree.contains(path)) tree[path].mode = mode;
    return 0;
  }
  int fchown(int fd, uid_t uid, gid_t gid) override {
    const std::string path = path_of(fd);
    calls.push_back("fchown " + path + " " + ids(uid, gid));
    // Without root, a file can be given to no one else.
    if (run_user != 0 && uid != run_user) return -1;
    if (tree.contains(path)) {
      tree[path].uid = uid;
      tree[path].gid = gid;
    }
    return 0;
  }
  void close(int fd) override {
    // Ordinary closes leave no line. A second close of the same descriptor, or one of an unknown
    // number, does, and so upsets a test that compares the whole log.
    if (open_.erase(fd) == 0) calls.push_back("close of a descriptor not handed out");
  }

  platform::ImportStart run_import(const platform::ImportCommand& c,
                                   platform::ImportEnd& end) override {
    std::string call = "import ";
    call += c.as_account == nullptr
                ? "as the run"
                : "as " + ids(c.as_account->uid, c.as_account->gid) + " " +
                      (c.as_account->name != nullptr ? c.as_account->name : "(no name)");
    call += std::string(": ") + c.tool + " -input " + c.input + " -output " + c.output;
    if (c.system) call += " -system";
    calls.push_back(call);
    // Counts every import, failed ones included: with fail_fork_at at 2 the first runs, the second
    // fails and the third runs again. A failed fork leaves `end` untouched and uses up no entry of
    // import_ends.
    if (++forks_ == fail_fork_at) return platform::ImportStart::fork_failed;
    end = import_ends.empty() ? platform::ImportEnd{platform::ImportEnd::exited, 0}
                              : import_ends.front();
    if (!import_ends.empty()) import_ends.erase(import_ends.begin());
    return platform::ImportStart::ran;
  }

 private:
  static std::string octal(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", unsigned(mode));
    return text;
  }
  static std::string ids(uid_t uid, gid_t gid) {
    return std::to_string(uid) + ":" + std::to_string(gid);
  }
  // Makes missing parents by calling itself through add_folder: for "/a/b/c" in a tree with only
  // "/", it adds "/a", then "/a/b", then the node. The slash at position 0 ends the recursion. A
  // path already present has its node replaced, while whatever lies below it stays.
  void add(const std::string& path, Node node) {
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0 && !tree.contains(path.substr(0, slash))) {
      add_folder(path.substr(0, slash));
    }
    if (node.mode == 0) node.mode = node.kind == Kind::folder ? 0755 : 0644;
    tree[path] = node;
  }
  // Every path is a node of its own; two accounts that share a home name
  // the same path.
  static ino_t inode_of(const std::string& path) { return ino_t(std::hash<std::string>{}(path)); }
  bool is(const std::string& path, Kind kind) const {
    const auto found = tree.find(path);
    return found != tree.end() && found->second.kind == kind;
  }
  // An unknown descriptor gives a placeholder text, so the mistake can be read in the logged call.
  std::string path_of(int fd) const {
    const auto found = open_.find(fd);
    return found == open_.end() ? "(no such descriptor)" : found->second;
  }
  // "/etc/odbc" gives "/etc" and "/etc" gives "/". The path must contain a slash.
  static std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
  }
  std::string inside(int dir, const char* name) const {
    const std::string folder = path_of(dir);
    // Tree keys are compared as text, so root's own slash is dropped: "etc" inside "/" has to
    // become "/etc", as "//etc" would match nothing.
    return (folder == "/" ? "" : folder) + "/" + name;
  }
  // Numbers are not reused, so closing a descriptor twice is noticed even when another was opened
  // in between. Opening one path twice gives two descriptors, each to be closed.
  int hand_out(const std::string& path) {
    open_[next_fd_] = path;
    return next_fd_++;
  }

  std::map<int, std::string> open_;
  int next_fd_ = 100;
  std::size_t next_account_ = 0;
  int forks_ = 0;
};

}  // namespace fakes
