// What the key writer does to the file as a file: permission bits and owner
// kept, links and other files than regular ones refused, the append to a
// file that cannot be read, and the read test made with the real user.
#include <gtest/gtest.h>

#include <errno.h>
#include <grp.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "inifile/inifile.h"
#include "writer_test_support.h"

namespace {

using writer_test::Findings;
using writer_test::read_file;
using writer_test::ScratchDir;
using writer_test::write_file;

// 65534 is the id Linux customarily gives the unprivileged "nobody" account and its group. Tests
// running as root hand files to it and drop to it in children.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

const std::string kOld = "[Sec]\nKey = 1\n";
const std::string kNew = "[Sec]\nKey = v\n";

// Uses lstat, so a link at the path would be reported itself rather than what it names. A failure
// is recorded but does not stop the test: the caller gets an all-zero struct and its own
// comparisons still run.
struct stat stat_of(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) ADD_FAILURE() << "lstat " << path;
  return info;
}

// Drops to the unprivileged account, for children only.
bool become_nobody() {
  // The order matters: setgroups and setgid need root's privilege, which setuid gives up, so
  // setuid comes last. Called as root, setuid replaces the real, effective and saved ids alike, so
  // the process cannot go back. The chain stops at the first step that fails.
  return setgroups(0, nullptr) == 0 && setgid(kNoGroup) == 0 && setuid(kNobody) == 0;
}

// The parameter is the file's mode before the call, which must also be its mode afterwards.
class WriterModes : public ::testing::TestWithParam<mode_t> {};

TEST_P(WriterModes, KeepsPermissionBitsWhateverTheMask) {
  const mode_t mode = GetParam();
  // A new file's mode is cut by the mask: 0666 under 077 would come out as 0600. So the bits
  // survive every mask here only if the writer sets them explicitly.
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    ScratchDir dir;
    const std::string path = dir.file("modes.ini");
    write_file(path, kOld);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    const mode_t previous_mask = umask(mask);
    const int result = ini_write_key("Sec", "Key", "v", path.c_str());
    // The mask belongs to the whole process, so it is put back before any check can end the test
    // and before the next round writes its file.
    umask(previous_mask);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read_file(path), kNew);
    EXPECT_EQ(stat_of(path).st_mode & 07777, mode) << "mask " << std::oct << mask;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, WriterModes,
                         ::testing::Values(0600, 0400, 0640, 0644, 0664, 0666, 0755));

TEST(WriterOwner, KeepsAnotherAccountsOwnerAndGroupWhenRunAsRoot) {
  WRITER_TEST_NEED(geteuid() == 0, "root, to give a file to another account");
  ScratchDir dir;
  const std::string path = dir.file("owned.ini");
  write_file(path, kOld);
  // A file that root creates belongs to root, so a replacement keeps nobody as owner only if the
  // writer hands it over.
  ASSERT_EQ(chown(path.c_str(), kNobody, kNoGroup), 0);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);

  EXPECT_EQ(ini_write_key("Sec", "Key", "v", path.c_str()), 0);

  const struct stat after = stat_of(path);
  EXPECT_EQ(after.st_uid, kNobody);
  EXPECT_EQ(after.st_gid, kNoGroup);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
  EXPECT_EQ(read_file(path), kNew);
}

TEST(WriterOwner, TakesTheCallersOwnerWhenItMayNotGiveTheFileAway) {
  WRITER_TEST_NEED(geteuid() == 0, "root, to act as another account");
  ScratchDir dir;
  const std::string path = dir.file("roots.ini");
  write_file(path, kOld);
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  // Nobody gets the folder but not the file. It can therefore read the file (0644) and replace it
  // by a rename, but can neither write into it nor give the new one back to root.
  ASSERT_EQ(chown(dir.path().c_str(), kNobody, kNoGroup), 0);

  const std::string findings = writer_test::run_in_child([&] {
    Findings found;
    if (!become_nobody()) return std::string("could not become nobody");
    found.check(ini_write_key("Sec", "Key", "v", path.c_str()) == 0, "call failed");
    return found.text();
  });
  EXPECT_EQ(findings, "");

  const struct stat after = stat_of(path);
  // The owner has changed from root to nobody, which shows that a new file took the old one's
  // place.
  EXPECT_EQ(after.st_uid, kNobody);
  EXPECT_EQ(after.st_mode & 07777, 0644u);
  EXPECT_EQ(read_file(path), kNew);
  EXPECT_EQ(writer_test::list_dir(dir.path()), std::vector<std::string>{"roots.ini"});
}

// What may stand at the path instead of a regular file, planted by whoever
// controls the folder. Each is refused at once and nothing changes: not the
// thing itself, not what a link names, not either folder.
struct Scene {
  std::string path;       // the name the call is given
  std::string folder;     // where it stands
  std::string elsewhere;  // another folder, for links to lead into
};

// One row of the refusal table: how to plant the thing, and the errno that each kind of call on it
// must give.
struct Planted {
  const char* name;
  // Puts the thing at scene.path: "" when done, else why it could not.
  std::string (*plant)(const Scene& scene);
  int error;               // errno the call must give
  bool needs_denied_read;  // planted without read permission, called by an account it denies
};

// Must be called directly on the result of the system call, because the message is built from the
// errno that call left behind.
std::string planted(bool ok, const char* what) {
  return ok ? std::string() : std::string(what) + ": " + strerror(errno);
}

std::string link_to_file_elsewhere(const Scene& scene) {
  const std::string target = scene.elsewhere + "/target.ini";
  // The target holds Sec and Key, so a set, a delete or a section removal that followed the link
  // would each have something to change.
  write_file(target, kOld + "\r\n");
  return planted(
      chmod(target.c_str(), 0640) == 0 && symlink(target.c_str(), scene.path.c_str()) == 0,
      "symlink");
}

std::string link_to_nothing(const Scene& scene) {
  // The link names a missing file in the same folder. A call that followed it while creating would
  // make made.ini there, and the folder would no longer match its description.
  return planted(symlink((scene.folder + "/made.ini").c_str(), scene.path.c_str()) == 0, "symlink");
}

std::string link_to_folder(const Scene& scene) {
  return planted(symlink(scene.elsewhere.c_str(), scene.path.c_str()) == 0, "symlink");
}

std::string fifo(const Scene& scene) {
  // Opening a FIFO for reading normally blocks until a writer comes, so this row also tests that
  // the call does not hang.
  return planted(mkfifo(scene.path.c_str(), 0666) == 0, "mkfifo");
}

std::string fifo_without_read_permission(const Scene& scene) {
  // mkfifo's mode is cut by the mask, 0222 becoming 0200 under 022, so chmod sets the exact bits
  // afterwards.
  return planted(mkfifo(scene.path.c_str(), 0222) == 0 && chmod(scene.path.c_str(), 0222) == 0,
                 "mkfifo");
}

std::string folder(const Scene& scene) {
  return planted(mkdir(scene.path.c_str(), 0755) == 0, "mkdir");
}

// The null device's numbers; mknod needs the privilege to make devices.
std::string null_device(const Scene& scene) {
  return planted(mknod(scene.path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0, "mknod");
}

// A link gives ELOOP whatever it leads to: the one to a folder must not give EISDIR, nor the
// dangling one ENOENT.
const Planted kPlanted[] = {
    {"link_to_file_elsewhere", link_to_file_elsewhere, ELOOP, false},
    {"link_to_nothing", link_to_nothing, ELOOP, false},
    {"link_to_folder", link_to_folder, ELOOP, false},
    {"fifo", fifo, EINVAL, false},
    {"fifo_without_read_permission", fifo_without_read_permission, EINVAL, true},
    {"folder", folder, EISDIR, false},
    {"null_device", null_device, EINVAL, false},
};

// A call that blocked would be killed by this alarm and reported as such.
constexpr unsigned kPromptSeconds = 10;

class WriterPlanted : public ::testing::TestWithParam<Planted> {};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the raw
// bytes of the struct.
void PrintTo(const Planted& c, std::ostream* out) { *out << c.name; }

TEST_P(WriterPlanted, RefusesAtOnceAndChangesNothing) {
  const Planted& c = GetParam();
  ScratchDir dir;
  ScratchDir elsewhere;
  const Scene scene{dir.file("planted.ini"), dir.path(), elsewhere.path()};
  const std::string failure = c.plant(scene);
  // Only the device row treats a failed planting as a missing privilege. For every other row it
  // fails the test at the assertion below.
  if (c.plant == null_device) {
    WRITER_TEST_NEED(failure.empty(), "the privilege to make a device node (" + failure + ")");
  }
  ASSERT_EQ(failure, "");
  // Root is not held back by permission bits, so the read is really denied only after dropping to
  // nobody. An ordinary account needs no switch, since 0222 denies reading even to the owner.
  const bool as_nobody = c.needs_denied_read && geteuid() == 0;
  if (as_nobody) {
    // Nobody must be able to search the folder to reach the path. Without that, the call would
    // fail on the folder and never get to the FIFO.
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(lchown(scene.path.c_str(), kNobody, kNoGroup), 0);
  }
  // Described only after the changes of mode and owner above, so that the comparison at the end
  // shows what the calls did and not the setup.
  const std::string folder_before = writer_test::describe_folder(dir.path());
  const std::string elsewhere_before = writer_test::describe_folder(elsewhere.path());

  const std::string findings = writer_test::run_in_child([&] {
    Findings found;
    if (as_nobody && !become_nobody()) return std::string("could not become nobody");
    // Set inside the child, so a hang ends the child and not the test program. The one alarm
    // covers all three calls together.
    alarm(kPromptSeconds);
    const struct {
      const char* what;
      const char* key;
      // A null value asks for the key to be deleted, and a null key for the whole section to be
      // removed.
      const char* value;
    } calls[] = {
        {"set", "Key", "v"}, {"delete", "Key", nullptr}, {"remove section", nullptr, nullptr}};
    for (const auto& call : calls) {
      errno = 0;
      const int result = ini_write_key("Sec", call.key, call.value, scene.path.c_str());
      // Saved at once, because building the messages below may change errno. Clearing it before
      // the call keeps an earlier call's error from passing for this one's.
      const int error = errno;
      found.check(result == -1, std::string(call.what) + ": call went through");
      found.check(error == c.error, std::string(call.what) + ": errno " + strerror(error));
    }
    return found.text();
  });
  EXPECT_EQ(findings, "");
  EXPECT_EQ(writer_test::describe_folder(dir.path()), folder_before);
  EXPECT_EQ(writer_test::describe_folder(elsewhere.path()), elsewhere_before);
}

INSTANTIATE_TEST_SUITE_P(Table, WriterPlanted, ::testing::ValuesIn(kPlanted),
                         [](const ::testing::TestParamInfo<Planted>& info) {
                           return std::string(info.param.name);
                         });

TEST(WriterFolders, FailsWithoutCreatingAnythingWhenTheFolderIsMissing) {
  ScratchDir dir;
  const std::string path = dir.file("absent/file.ini");
  EXPECT_EQ(ini_write_key("Sec", "Key", "v", path.c_str()), -1);
  EXPECT_TRUE(writer_test::list_dir(dir.path()).empty());
}

// The append to a file that cannot be read needs an account that really
// cannot read it: root reads everything, so as root a child drops to nobody.
struct UnreadableCase {
  const char* name;
  const char* key;
  const char* value;
  std::string before;
  std::string after;
};

// Each case starts from a file its caller may write but not read, and compares the whole content
// afterwards.
class WriterUnreadable : public ::testing::TestWithParam<UnreadableCase> {};

void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.name; }

TEST_P(WriterUnreadable, AppendsTheNewSection) {
  const UnreadableCase& c = GetParam();
  ScratchDir dir;
  const std::string path = dir.file("unreadable.ini");
  write_file(path, c.before);
  // Write permission alone lets the owner append but not read. When root runs the test, the folder
  // stays root's, so nobody cannot create a file beside this one either.
  ASSERT_EQ(chmod(path.c_str(), 0200), 0);
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const bool as_root = geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(chown(path.c_str(), kNobody, kNoGroup), 0);
  }

  const std::string findings = writer_test::run_in_child([&] {
    if (as_root && !become_nobody()) return std::string("could not become nobody");
    return ini_write_key("Sec", c.key, c.value, path.c_str()) == 0 ? std::string()
                                                                   : std::string("call failed");
  });
  EXPECT_EQ(findings, "");

  // Reading is allowed again so that an ordinary account can check the content too.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_EQ(read_file(path), c.after);
  EXPECT_EQ(writer_test::list_dir(dir.path()), std::vector<std::string>{"unreadable.ini"});
}

// Without reading, the writer cannot see what is there. "x=1" with no line end therefore becomes
// "x=1[Sec]", and deleting Key from a file that has it leaves the key and adds a second "[Sec]"
// header.
INSTANTIATE_TEST_SUITE_P(
    Table, WriterUnreadable,
    ::testing::Values(UnreadableCase{"set_joins_last_line", "Key", "v", "x=1",
                                     "x=1[Sec]\nKey = v\n"},
                      UnreadableCase{"set_quotes_semicolon", "Key", "a;b", "x=1\n",
                                     "x=1\n[Sec]\nKey = \"a;b\"\n"},
                      UnreadableCase{"delete_appends_header", "Key", nullptr, "[Sec]\nKey=1\n",
                                     "[Sec]\nKey=1\n[Sec]\n"},
                      UnreadableCase{"remove_appends_header", nullptr, nullptr, "", "[Sec]\n"}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) {
      return std::string(info.param.name);
    });

TEST(WriterAccess, RefusesAFileTheRealUserMayNotRead) {
  WRITER_TEST_NEED(geteuid() == 0, "root, to run with a real user other than the effective one");
  ScratchDir dir;
  const std::string path = dir.file("private.ini");
  write_file(path, kOld);
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);

  const std::string findings = writer_test::run_in_child([&] {
    // Only the real user changes; the effective and saved ones stay root. An open would still
    // succeed on this 0600 file, so the refusal has to come from a check made against the real
    // user.
    if (setresuid(kNobody, 0, 0) != 0) return std::string("could not set the real user");
    return ini_write_key("Sec", "Key", "v", path.c_str()) == -1 ? std::string()
                                                                : std::string("call went through");
  });
  EXPECT_EQ(findings, "");
  EXPECT_EQ(read_file(path), kOld);
  EXPECT_EQ(writer_test::list_dir(dir.path()), std::vector<std::string>{"private.ini"});
}

}  // namespace
