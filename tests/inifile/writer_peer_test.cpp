// Writers that take no lock: the driver managers rewrite their files in
// place (open with O_TRUNC, write, close) while a call of ours may be
// between its read and its rename. Such a rewrite must never be replaced by
// what the call built from the older bytes: the call reads the file again
// and redoes its change, and gives up with EBUSY after
// INI_CHANGED_FILE_PASSES passes over a file that never stops changing.
//
// The peer is put exactly between the read and the rename: the writer makes
// its temporary file durable there, and this binary's fsync runs the peer
// when that file is a temporary one of the writer's. A file system whose
// change time cannot tell a rewrite apart is played by this binary's fstat,
// which can give one file a fixed change time.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "driver_managers.h"
#include "inifile/inifile.h"
#include "writer_test_support.h"

namespace {

// What the interposed calls below do; all off between tests.
struct Seams {
  // Run at the writer's fsync of each temporary file, with the pass's number
  // counted from 1.
  std::function<void(int pass)> before_commit;
  int passes = 0;
  // When set, the file with this inode reports this change time.
  bool freeze = false;
  dev_t frozen_dev = 0;
  ino_t frozen_ino = 0;
  struct timespec frozen_ctime = {0, 0};
};
Seams seams;

// The writer's temporary files are ".<name>.<hex>.tmp" beside the target.
bool is_temporary_file(int fd) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX];
  const ssize_t size = readlink(link, target, sizeof target - 1);
  if (size <= 0) return false;
  const std::string path(target, static_cast<size_t>(size));
  const std::string name = path.substr(path.rfind('/') + 1);
  return name.size() > 5 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

void freeze_change_time(struct stat* status) {
  if (seams.freeze && status->st_dev == seams.frozen_dev && status->st_ino == seams.frozen_ino)
    status->st_ctim = seams.frozen_ctime;
}

}  // namespace

extern "C" int fsync(int fd) {
  if (seams.before_commit && is_temporary_file(fd)) seams.before_commit(++seams.passes);
  return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int fstatat(int folder, const char* path, struct stat* status, int flags) noexcept {
  const int result = static_cast<int>(syscall(SYS_newfstatat, folder, path, status, flags));
  if (result == 0) freeze_change_time(status);
  return result;
}

extern "C" int fstat(int fd, struct stat* status) noexcept {
  return fstatat(fd, "", status, AT_EMPTY_PATH);
}

namespace {

using writer_test::list_dir;
using writer_test::read_file;
using writer_test::ScratchDir;
using writer_test::write_file;

// As the driver managers write: the same file truncated and written again.
void rewrite_in_place(const std::string& path, const std::string& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  ASSERT_GE(fd, 0) << strerror(errno);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ASSERT_EQ(close(fd), 0);
}

// Someone who takes no lock puts a whole new file in its place.
void replace_by_rename(const std::string& path, const std::string& bytes) {
  const std::string side = path + ".peer";
  write_file(side, bytes);
  ASSERT_EQ(rename(side.c_str(), path.c_str()), 0);
}

ino_t inode_of(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Gives the file's inode the change time it has now, for as long as the
// test runs: every later rewrite looks, by its change time, like none.
void freeze_change_time_of(const std::string& path) {
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  seams.freeze = true;
  seams.frozen_dev = status.st_dev;
  seams.frozen_ino = status.st_ino;
  seams.frozen_ctime = status.st_ctim;
}

class WriterPeer : public ::testing::Test {
 protected:
  void TearDown() override { seams = Seams(); }
};

const std::string kBefore = "[Sec]\nKey = 1\n[Peer]\na = 1\n";

enum class PeerAct { rewrite, rewrite_frozen_time, replace, remove };

struct OnePeerWrite {
  const char* name;
  PeerAct act;
  std::string peer_writes;  // "" for a removal
  std::string after;        // what the call leaves
  int passes;               // temporary files the call made durable
};

const OnePeerWrite kOnePeerWrite[] = {
    {"rewrite_that_grows", PeerAct::rewrite, kBefore + "b = 2\n",
     "[Sec]\nKey = v\n\n[Peer]\na = 1\nb = 2\n", 2},
    {"rewrite_that_shrinks", PeerAct::rewrite, "[Sec]\nKey = 1\n", "[Sec]\nKey = v\n", 2},
    // The same size: only the change time tells, or, where it cannot, the
    // bytes.
    {"rewrite_of_the_same_size", PeerAct::rewrite, "[Sec]\nKey = 1\n[Peer]\na = 2\n",
     "[Sec]\nKey = v\n\n[Peer]\na = 2\n", 2},
    {"same_size_and_change_time", PeerAct::rewrite_frozen_time, "[Sec]\nKey = 1\n[Peer]\na = 2\n",
     "[Sec]\nKey = v\n\n[Peer]\na = 2\n", 2},
    {"same_bytes_and_change_time", PeerAct::rewrite_frozen_time, kBefore,
     "[Sec]\nKey = v\n\n[Peer]\na = 1\n", 1},
    {"replaced_without_the_lock", PeerAct::replace, kBefore + "[Other]\nb = 2\n",
     "[Sec]\nKey = v\n\n[Peer]\na = 1\n[Other]\nb = 2\n", 2},
    // A file that is gone is made anew, by an append that needs no
    // temporary file.
    {"removed", PeerAct::remove, "", "[Sec]\nKey = v\n", 1},
};

void PrintTo(const OnePeerWrite& c, std::ostream* out) { *out << c.name; }

class WriterPeerOnce : public WriterPeer, public ::testing::WithParamInterface<OnePeerWrite> {};

void act(PeerAct act, const std::string& path, const std::string& bytes) {
  switch (act) {
    case PeerAct::rewrite:
    case PeerAct::rewrite_frozen_time: rewrite_in_place(path, bytes); break;
    case PeerAct::replace: replace_by_rename(path, bytes); break;
    case PeerAct::remove: ASSERT_EQ(unlink(path.c_str()), 0); break;
  }
}

TEST_P(WriterPeerOnce, TheCallRedoesItsChangeOnWhatThePeerWrote) {
  const OnePeerWrite& c = GetParam();
  for (const bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "ini_write_keys" : "ini_write_key");
    ScratchDir dir;
    const std::string path = dir.file("odbcinst.ini");
    write_file(path, kBefore);
    if (c.act == PeerAct::rewrite_frozen_time) freeze_change_time_of(path);
    seams.passes = 0;
    seams.before_commit = [&](int pass) {
      if (pass == 1) act(c.act, path, c.peer_writes);
    };
    if (batch) {
      IniKeyChange changes[] = {{"Sec", "Key", "v", -1, -1}};
      EXPECT_EQ(ini_write_keys(changes, 1, path.c_str()), 0) << strerror(errno);
      EXPECT_EQ(changes[0].result, 0);
    } else {
      EXPECT_EQ(ini_write_key("Sec", "Key", "v", path.c_str()), 0) << strerror(errno);
    }
    seams.before_commit = nullptr;
    EXPECT_EQ(read_file(path), c.after);
    EXPECT_EQ(seams.passes, c.passes);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"odbcinst.ini"});
    seams.freeze = false;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, WriterPeerOnce, ::testing::ValuesIn(kOnePeerWrite),
                         [](const auto& info) { return std::string(info.param.name); });

// A peer that writes at every pass: the call ends with EBUSY after the
// bound, and the file is the peer's last, in place, not ours.
std::string peer_version(int pass) { return kBefore + "pass = " + std::to_string(pass) + "\n"; }

TEST_F(WriterPeer, AFileThatChangesAtEveryPassEndsTheCallWithEbusyAndStaysThePeers) {
  for (const bool frozen : {false, true}) {
    SCOPED_TRACE(frozen ? "change time frozen" : "change time moves");
    ScratchDir dir;
    const std::string path = dir.file("odbc.ini");
    write_file(path, kBefore);
    const ino_t inode = inode_of(path);
    if (frozen) freeze_change_time_of(path);
    seams.passes = 0;
    int last = 0;
    seams.before_commit = [&](int pass) {
      last = pass;
      // The same size at every pass while the digits last.
      rewrite_in_place(path, peer_version(pass));
    };
    errno = 0;
    EXPECT_EQ(ini_write_key("Sec", "Key", "v", path.c_str()), -1);
    EXPECT_EQ(errno, EBUSY);
    seams.before_commit = nullptr;
    EXPECT_EQ(seams.passes, INI_CHANGED_FILE_PASSES);
    EXPECT_EQ(read_file(path), peer_version(last));
    EXPECT_EQ(inode_of(path), inode);
    EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"odbc.ini"});
    seams.freeze = false;
  }
}

// A batch under such a peer ends at once: every change gets EBUSY, and the
// file is read no more often than for one call, not once per change.
TEST_F(WriterPeer, ABatchOnAFileThatNeverStopsChangingEndsAfterOneCallsPasses) {
  ScratchDir dir;
  const std::string path = dir.file("odbcinst.ini");
  write_file(path, kBefore);
  seams.before_commit = [&](int pass) { rewrite_in_place(path, peer_version(pass)); };
  IniKeyChange changes[] = {
      {"Sec", "Key", "v", 0, 0},
      {"Sec", "Other", "w", 0, 0},
      {"Peer", "a", nullptr, 0, 0},
      {"New", "k", "1", 0, 0},
  };
  errno = 0;
  EXPECT_EQ(ini_write_keys(changes, 4, path.c_str()), -1);
  EXPECT_EQ(errno, EBUSY);
  for (const IniKeyChange& change : changes) {
    EXPECT_EQ(change.result, -1) << change.key_name;
    EXPECT_EQ(change.error, EBUSY) << change.key_name;
  }
  seams.before_commit = nullptr;
  EXPECT_EQ(seams.passes, INI_CHANGED_FILE_PASSES);
  EXPECT_EQ(read_file(path), peer_version(INI_CHANGED_FILE_PASSES));
}

// A peer that writes a few times and then stops: the call outlasts it.
TEST_F(WriterPeer, ABurstShorterThanTheBoundIsOutlasted) {
  ScratchDir dir;
  const std::string path = dir.file("odbc.ini");
  write_file(path, kBefore);
  seams.before_commit = [&](int pass) {
    if (pass < INI_CHANGED_FILE_PASSES) rewrite_in_place(path, peer_version(pass));
  };
  IniKeyChange changes[] = {{"Sec", "Key", "v", -1, -1}, {"Peer", "mine", "2", -1, -1}};
  EXPECT_EQ(ini_write_keys(changes, 2, path.c_str()), 0) << strerror(errno);
  seams.before_commit = nullptr;
  EXPECT_EQ(seams.passes, INI_CHANGED_FILE_PASSES);
  const int last = INI_CHANGED_FILE_PASSES - 1;
  EXPECT_EQ(read_file(path),
            "[Sec]\nKey = v\n\n[Peer]\na = 1\npass = " + std::to_string(last) + "\nmine = 2\n");
}

// A call on another file in the same folder, made while a call stands
// between its read and its rename, leaves that call's live temporary file
// alone: its own lock guards its own target's names only. Targets whose
// names fill the temporary names' stem share it, so neither takes the
// other's for a leftover.
TEST_F(WriterPeer, ACallOnAnotherTargetLeavesALiveTemporaryFileAlone) {
  const std::string stem(160, 'n');
  const std::pair<std::string, std::string> pairs[] = {
      {"odbcinst.ini", "odbc.ini"},
      {"odbc.ini", "odbcinst.ini"},
      {stem + "1", stem},
  };
  for (const auto& [first, second] : pairs) {
    SCOPED_TRACE(first.substr(0, 20));
    ScratchDir dir;
    const std::string path = dir.file(first);
    const std::string other = dir.file(second);
    write_file(path, "[Sec]\nKey = 1\n");
    write_file(other, "[Sec]\nKey = 1\n");
    int other_result = -1;
    std::vector<std::string> during;
    seams.passes = 0;
    seams.before_commit = [&](int pass) {
      if (pass != 1) return;
      other_result = ini_write_key("Sec", "Key", "w", other.c_str());
      during = list_dir(dir.path());
    };
    EXPECT_EQ(ini_write_key("Sec", "Key", "v", path.c_str()), 0) << strerror(errno);
    seams.before_commit = nullptr;
    EXPECT_EQ(other_result, 0);
    EXPECT_EQ(during.size(), 3u) << "the live temporary file went";
    EXPECT_EQ(read_file(path), "[Sec]\nKey = v\n");
    EXPECT_EQ(read_file(other), "[Sec]\nKey = w\n");
    EXPECT_EQ(list_dir(dir.path()).size(), 2u);
  }
}

}  // namespace
