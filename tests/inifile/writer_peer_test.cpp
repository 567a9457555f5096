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
// which can give one file a fixed change time, and one that gives no lease
// by its fcntl, which can refuse F_SETLEASE. Where the kernel gives the
// writer a lease, a peer's open for writing waits for it, so such peers run
// in threads of their own.
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "inifile/inifile.h"
#include "writer_test_support.h"

namespace {

// What the interposed calls below do; all off between tests.
struct Seams {
  // Run at the writer's fsync of each temporary file, with the pass's number
  // counted from 1.
  std::function<void(int pass)> before_commit;
  int passes = 0;
  // F_SETLEASE fails with EINVAL, as on a file system without leases.
  bool refuse_leases = false;
  // Run by renameat2 before it swaps two files.
  std::function<void()> before_exchange;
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

extern "C" int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  const long argument = va_arg(arguments, long);
  va_end(arguments);
  if (seams.refuse_leases && command == F_SETLEASE) {
    errno = EINVAL;
    return -1;
  }
  return static_cast<int>(syscall(SYS_fcntl, fd, command, argument));
}

extern "C" int renameat2(int from_folder, const char* from, int to_folder, const char* to,
                         unsigned flags) noexcept {
  if (seams.before_exchange && (flags & RENAME_EXCHANGE) != 0) seams.before_exchange();
  return static_cast<int>(syscall(SYS_renameat2, from_folder, from, to_folder, to, flags));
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

// By default as where the kernel gives no lease: the change time, size and
// bytes alone must tell of the peer's write.
class WriterPeer : public ::testing::Test {
 protected:
  void SetUp() override { seams.refuse_leases = true; }
  void TearDown() override { seams = Seams(); }
};

// The descriptor of this process that holds a lease on the file, or -1.
int lease_holder_of(const std::string& path) {
  struct stat wanted {};
  if (stat(path.c_str(), &wanted) != 0) return -1;
  for (int fd = 0; fd < 1024; ++fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || status.st_ino != wanted.st_ino || status.st_dev != wanted.st_dev)
      continue;
    if (fcntl(fd, F_GETLEASE) == F_RDLCK) return fd;
  }
  return -1;
}

// Peers whose opens wait for the writer's lease; joined after the call.
class PeerThreads {
 public:
  ~PeerThreads() { join(); }
  void start(std::function<void()> body) { threads_.emplace_back(std::move(body)); }
  void join() {
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
  }

 private:
  std::vector<std::thread> threads_;
};

// Starts a peer that opens the file for writing, and returns once its open
// has broken the writer's lease and waits for it.
void start_peer_past_the_lease(PeerThreads& peers, const std::string& path,
                               std::function<void()> body) {
  const int holder = lease_holder_of(path);
  ASSERT_GE(holder, 0) << "the writer holds no lease";
  peers.start(std::move(body));
  for (int wait = 0; wait < 2000 && fcntl(holder, F_GETLEASE) == F_RDLCK; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_NE(fcntl(holder, F_GETLEASE), F_RDLCK) << "the peer's open did not break the lease";
}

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
  for (const bool leases : {false, true}) {
    for (const bool batch : {false, true}) {
      SCOPED_TRACE(std::string(batch ? "ini_write_keys" : "ini_write_key") +
                   (leases ? ", with a lease" : ", without leases"));
      seams.refuse_leases = !leases;
      ScratchDir dir;
      const std::string path = dir.file("odbcinst.ini");
      write_file(path, kBefore);
      if (c.act == PeerAct::rewrite_frozen_time) freeze_change_time_of(path);
      seams.passes = 0;
      PeerThreads peers;
      // A rewrite in place opens the file for writing, which waits for the
      // lease; renames and removals do not.
      const bool in_thread =
          leases && (c.act == PeerAct::rewrite || c.act == PeerAct::rewrite_frozen_time);
      seams.before_commit = [&](int pass) {
        if (pass != 1) return;
        if (in_thread) {
          start_peer_past_the_lease(peers, path, [&] { act(c.act, path, c.peer_writes); });
        } else {
          act(c.act, path, c.peer_writes);
        }
      };
      if (batch) {
        IniKeyChange changes[] = {{"Sec", "Key", "v", -1, -1}};
        EXPECT_EQ(ini_write_keys(changes, 1, path.c_str()), 0) << strerror(errno);
        EXPECT_EQ(changes[0].result, 0);
      } else {
        EXPECT_EQ(ini_write_key("Sec", "Key", "v", path.c_str()), 0) << strerror(errno);
      }
      peers.join();
      seams.before_commit = nullptr;
      EXPECT_EQ(read_file(path), c.after);
      // With a lease, a peer's open tells of its write whatever it writes, so
      // even a rewrite with the same bytes costs a pass.
      if (!leases) {
        EXPECT_EQ(seams.passes, c.passes);
      }
      EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"odbcinst.ini"});
      seams.freeze = false;
    }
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

// ---- Where the kernel gives a lease ---------------------------------------

bool leases_given(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool given = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  if (fd >= 0) close(fd);
  return given;
}

// A peer halfway through a rewrite in place, as unixODBC writes: the file
// truncated and its first part written, the rest still to come. The call
// must not read that first part as the file.
TEST_F(WriterPeer, AFileHalfRewrittenIsNotReadUntilItsWriterIsDone) {
  seams.refuse_leases = false;
  ScratchDir dir;
  const std::string path = dir.file("odbcinst.ini");
  write_file(path, kBefore);
  WRITER_TEST_NEED(leases_given(path), "a file system that gives leases");
  std::string whole = "[Sec]\nKey = 1\n[Peer]\n";
  for (int key = 0; key < 200; ++key) whole += "key" + std::to_string(key) + " = peer\n";
  const size_t half = whole.size() / 2;

  int started[2];
  ASSERT_EQ(pipe2(started, O_CLOEXEC), 0);
  const pid_t peer = fork();
  ASSERT_GE(peer, 0);
  if (peer == 0) {
    const int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0 || write(fd, whole.data(), half) != static_cast<ssize_t>(half)) _exit(1);
    if (write(started[1], "s", 1) != 1) _exit(1);
    usleep(60 * 1000);
    if (write(fd, whole.data() + half, whole.size() - half) !=
        static_cast<ssize_t>(whole.size() - half))
      _exit(1);
    _exit(close(fd) == 0 ? 0 : 1);
  }
  close(started[1]);
  char byte;
  ASSERT_EQ(read(started[0], &byte, 1), 1);
  close(started[0]);
  EXPECT_EQ(ini_write_key("Sec", "Key", "v", path.c_str()), 0) << strerror(errno);
  int status = 0;
  ASSERT_EQ(waitpid(peer, &status, 0), peer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string expected = whole;
  expected.replace(0, strlen("[Sec]\nKey = 1\n"), "[Sec]\nKey = v\n\n");
  EXPECT_EQ(read_file(path), expected);
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"odbcinst.ini"});
}

// A peer that opens the file for writing in the very moment of the commit,
// after the last look: its open waits for the lease, and when it goes on, it
// must find its file at the name again, not a file already replaced.
TEST_F(WriterPeer, APeerThatOpensTheFileAsItIsReplacedGetsItBackAndIsRead) {
  seams.refuse_leases = false;
  ScratchDir dir;
  const std::string path = dir.file("odbc.ini");
  write_file(path, kBefore);
  WRITER_TEST_NEED(leases_given(path), "a file system that gives leases");
  const std::string peer_bytes = kBefore + "late = 1\n";
  PeerThreads peers;
  int exchanges = 0;
  seams.before_exchange = [&] {
    if (++exchanges == 1)
      start_peer_past_the_lease(peers, path, [&] { rewrite_in_place(path, peer_bytes); });
  };
  EXPECT_EQ(ini_write_key("Sec", "Key", "v", path.c_str()), 0) << strerror(errno);
  peers.join();
  seams.before_exchange = nullptr;
  EXPECT_GE(exchanges, 3);  // swapped, swapped back, and swapped again on the peer's file
  EXPECT_EQ(read_file(path), "[Sec]\nKey = v\n\n[Peer]\na = 1\nlate = 1\n");
  EXPECT_EQ(list_dir(dir.path()), std::vector<std::string>{"odbc.ini"});
}

// ---- Beside the real driver manager -------------------------------------

// unixODBC's odbcinst, run again and again as another vendor's installer
// would run it, installs one driver each time into the same odbcinst.ini
// that a writer of ours changes meanwhile; it rewrites the file in place
// and takes no lock. Every driver it installed must be in the file at the
// end: none of our commits may have replaced a file it had written since
// our read. (Our own keys are not asked for: odbcinst writes back what it
// read before our commit, which is its failing, not ours.)
constexpr int kPeerInstalls = 200;

bool have_odbcinst() { return access("/usr/bin/odbcinst", X_OK) == 0; }

std::string peer_driver(int install) { return "Peer Driver " + std::to_string(install); }

// Runs the installs one after another; exits with how many failed.
pid_t start_odbcinst_loop(const std::string& dir) {
  const pid_t child = fork();
  if (child != 0) return child;
  setenv("ODBCSYSINI", dir.c_str(), 1);
  setenv("HOME", dir.c_str(), 1);
  unsetenv("ODBCINSTINI");
  unsetenv("ODBCINI");
  int failed = 0;
  for (int install = 0; install < kPeerInstalls; ++install) {
    const std::string template_file = dir + "/driver.template";
    const std::string text = "[" + peer_driver(install) + "]\nDriver = /opt/peer/lib" +
                             std::to_string(install) + ".so\nDescription = from the loop\n";
    const int fd = open(template_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      _exit(255);
    close(fd);
    const pid_t odbcinst = fork();
    if (odbcinst == 0) {
      const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      dup2(null, 1);
      dup2(null, 2);
      execl("/usr/bin/odbcinst", "odbcinst", "-i", "-d", "-f", template_file.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    while (waitpid(odbcinst, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failed;
  }
  _exit(failed > 250 ? 250 : failed);
}

TEST(WriterBesideOdbcinst, EveryDriverTheLoopInstalledIsKept) {
  WRITER_TEST_NEED(have_odbcinst(), "unixODBC's /usr/bin/odbcinst");
  ScratchDir dir;
  const std::string path = dir.file("odbcinst.ini");
  std::string vendor = "[Acme]\n; Acme's own note\nDriver = /opt/acme/libacme.so\n";
  for (int key = 0; key < 40; ++key) vendor += "Option" + std::to_string(key) + " = on\n";
  write_file(path, vendor);

  const pid_t loop = start_odbcinst_loop(dir.path());
  ASSERT_GT(loop, 0);
  int commits = 0;
  int busy = 0;
  std::string other_failures;
  for (int round = 0;; ++round) {
    int status = 0;
    if (waitpid(loop, &status, WNOHANG) == loop) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "odbcinst failed";
      break;
    }
    const std::string key = "k" + std::to_string(round % 16);
    const std::string value = "v" + std::to_string(round);
    IniKeyChange changes[] = {{"Zephrane", key.c_str(), value.c_str(), -1, -1},
                              {"Zephrane", "Round", value.c_str(), -1, -1}};
    if (ini_write_keys(changes, 2, path.c_str()) == 0) {
      ++commits;
    } else if (errno == EBUSY) {
      ++busy;
    } else {
      other_failures += std::string(strerror(errno)) + "\n";
    }
  }
  const std::string after = read_file(path);
  int lost = 0;
  for (int install = 0; install < kPeerInstalls; ++install) {
    if (after.find("[" + peer_driver(install) + "]\n") == std::string::npos) ++lost;
  }
  EXPECT_EQ(lost, 0) << "of " << kPeerInstalls << " drivers, beside " << commits << " commits";
  // odbcinst drops comments and the blanks around '=' when it rewrites.
  EXPECT_NE(after.find("[Acme]\nDriver=/opt/acme/libacme.so\nOption0=on\n"), std::string::npos);
  EXPECT_NE(after.find("\nOption39=on\n"), std::string::npos);
  EXPECT_GT(commits, 0) << busy << " calls ended with EBUSY";
  EXPECT_EQ(other_failures, "");
  EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string>{"driver.template", "odbcinst.ini"}));
}

}  // namespace
