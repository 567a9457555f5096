// The migration's operating system in memory: a tree of folders, files and
// links by full path, a user database, and a log of every call as one line
// of text with full paths, so a test can compare the whole sequence. Links
// are never followed, which is all the migration needs: the descriptor calls
// refuse them and the path calls never meet them.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/migration_host.h"

namespace fakes {

class FakeMigrationHost final : public platform::MigrationHost {
 public:
  enum class Kind { folder, file, link };
  struct Node {
    Kind kind;
    bool shared = false;  // a file with more than one name
  };
  struct Account {
    uid_t uid;
    gid_t gid;
    std::string name;
    std::string home;
  };

  // Knobs.
  std::map<std::string, Node> tree;
  std::vector<Account> accounts;
  int fail_fork_at = 0;  // 1-based import whose fork fails; 0: none

  // What happened.
  std::vector<std::string> calls;

  void add_folder(const std::string& path) { tree[path] = {Kind::folder}; }
  void add_file(const std::string& path, bool shared = false) { tree[path] = {Kind::file, shared}; }
  void add_link(const std::string& path) { tree[path] = {Kind::link}; }
  // A home with Library and Library/Preferences, holding the legacy files asked for.
  void add_home(const std::string& home, bool data_sources_legacy, bool drivers_legacy) {
    add_folder(home);
    add_folder(home + "/Library");
    add_folder(home + "/Library/Preferences");
    if (data_sources_legacy) add_file(home + "/Library/Preferences/ODBC.preference");
    if (drivers_legacy) add_file(home + "/Library/Preferences/ODBC Installer.preference");
  }

  std::size_t open_descriptors() const { return open_.size(); }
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

  int mkdir(const char* path, mode_t mode) override {
    calls.push_back("mkdir " + std::string(path) + " " + octal(mode));
    if (tree.contains(path)) return -1;
    add_folder(path);
    return 0;
  }
  int create_if_absent(const char* path, mode_t mode) override {
    calls.push_back("create " + std::string(path) + " " + octal(mode));
    if (!tree.contains(path)) add_file(path);
    return 0;
  }
  int chmod(const char* path, mode_t mode) override {
    calls.push_back("chmod " + std::string(path) + " " + octal(mode));
    return 0;
  }
  int chown(const char* path, uid_t uid, gid_t gid) override {
    calls.push_back("chown " + std::string(path) + " " + ids(uid, gid));
    return 0;
  }
  bool exists(const char* path) override {
    calls.push_back("access " + std::string(path));
    return tree.contains(path);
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
    if (tree.contains(path)) return -1;
    add_folder(path);
    return 0;
  }
  int create_file_at(int dir, const char* name, mode_t mode) override {
    const std::string path = inside(dir, name);
    calls.push_back("openat create " + path + " " + octal(mode));
    if (!tree.contains(path)) add_file(path);
    return is(path, Kind::file) ? hand_out(path) : -1;
  }
  int open_file_at(int dir, const char* name) override {
    const std::string path = inside(dir, name);
    calls.push_back("openat file " + path);
    return is(path, Kind::file) ? hand_out(path) : -1;
  }
  platform::Presence presence_at(int dir, const char* name) override {
    const std::string path = inside(dir, name);
    calls.push_back("fstatat " + path);
    if (!tree.contains(path)) return platform::Presence::absent;
    return tree.at(path).kind == Kind::link ? platform::Presence::symbolic_link
                                         : platform::Presence::present;
  }
  bool is_plain_file(int fd) override {
    const std::string path = path_of(fd);
    calls.push_back("fstat " + path);
    return is(path, Kind::file) && !tree.at(path).shared;
  }
  int fchmod(int fd, mode_t mode) override {
    calls.push_back("fchmod " + path_of(fd) + " " + octal(mode));
    return 0;
  }
  int fchown(int fd, uid_t uid, gid_t gid) override {
    calls.push_back("fchown " + path_of(fd) + " " + ids(uid, gid));
    return 0;
  }
  void close(int fd) override {
    if (open_.erase(fd) == 0) calls.push_back("close of a descriptor not handed out");
  }

  platform::ImportStart run_import(const platform::ImportCommand& c) override {
    std::string call = "import ";
    call += c.as_account == nullptr ? "as the run"
                                    : "as " + ids(c.as_account->uid, c.as_account->gid) + " " +
                                          c.as_account->name;
    call += std::string(": ") + c.tool + " -input " + c.input + " -output " + c.output;
    if (c.system) call += " -system";
    calls.push_back(call);
    if (++forks_ == fail_fork_at) return platform::ImportStart::fork_failed;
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
  bool is(const std::string& path, Kind kind) const {
    const auto found = tree.find(path);
    return found != tree.end() && found->second.kind == kind;
  }
  std::string path_of(int fd) const {
    const auto found = open_.find(fd);
    return found == open_.end() ? "(no such descriptor)" : found->second;
  }
  std::string inside(int dir, const char* name) const { return path_of(dir) + "/" + name; }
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
