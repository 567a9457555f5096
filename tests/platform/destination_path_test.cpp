// The destination lookup against a tree laid out with every kind of level a
// destination can pass through: folders of root and of an account, open and
// sticky folders, links planted by an account, a loop, a file, and a tree
// deeper than a path buffer holds.
#include "platform/destination_path.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "private_scratch.h"

namespace {

constexpr uid_t kAnn = 501;
constexpr gid_t kStaff = 20;
constexpr uid_t kNobody = 65534;

bool running_in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

class DestinationPath : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || test_support::private_scratch().empty()) {
      if (running_in_ci()) FAIL() << "needs root and a mount namespace";
      GTEST_SKIP() << "needs root and a mount namespace to lay out other accounts' folders";
    }
    base = test_support::private_scratch() + "/destinations";
    ASSERT_EQ(std::system(("rm -rf '" + base + "'").c_str()), 0);
    folder("", 0755);
    folder("/vol", 0755);
    folder("/vol/Library", 0755);
    folder("/vol/Library/ODBC", 0775, 0, 80);
    folder("/ann", 0755, kAnn, kStaff);
    folder("/ann/sub", 0755);
    link(base + "/vol", "/ann/L", kAnn);
    folder("/open", 0777);
    folder("/open/x", 0755);
    folder("/sticky", 01777);
    folder("/sticky/rootdir", 0755);
    folder("/sticky/anndir", 0755, kAnn, kStaff);
    link(base + "/vol", "/sticky/link", kAnn);
    link(base + "/vol", "/sticky/rootlink", 0);
    folder("/annlibrary", 0755);
    folder("/annlibrary/Library", 0755, kAnn, kStaff);
    folder("/openodbc", 0755);
    folder("/openodbc/Library", 0755);
    folder("/openodbc/Library/ODBC", 0777);
    ASSERT_EQ(::close(::open((base + "/file").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644)), 0);
    link("loop", "/loop", 0);
    link("none", "/dangling", 0);
    link("vol", "/relative", 0);
    deep_tree();
  }

  void folder(const std::string& below, mode_t mode, uid_t uid = 0, gid_t gid = 0) {
    const std::string path = base + below;
    ASSERT_EQ(::mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
  }
  void link(const std::string& target, const std::string& below, uid_t uid) {
    const std::string path = base + below;
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
    ASSERT_EQ(::lchown(path.c_str(), uid, kStaff), 0);
  }

  // Levels of 200-byte names, made through descriptors, since their paths
  // outgrow what a path may hold:
  //   base/deep/on      -> x/ and 5 levels      (resolves within a buffer)
  //   base/deeper/on    -> x/ and 12 levels, where "on" -> 12 levels more
  // so that base/deeper/on/on resolves to more than a path buffer holds.
  void deep_tree() {
    const std::string name(200, 'd');
    const auto levels = [&](int count) {
      std::string joined;
      for (int i = 0; i < count; ++i) joined += (i == 0 ? "" : "/") + name;
      return joined;
    };
    const auto make_levels = [&](int fd, int count) {
      for (int i = 0; i < count; ++i) {
        EXPECT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_GE(next, 0);
        (void)::close(fd);
        fd = next;
      }
      return fd;
    };
    folder("/deep", 0755);
    folder("/deep/x", 0755);
    link("x/" + levels(5), "/deep/on", 0);
    (void)::close(make_levels(::open((base + "/deep/x").c_str(), O_RDONLY | O_DIRECTORY), 5));
    deep_below = "/deep/x/" + levels(5);

    folder("/deeper", 0755);
    folder("/deeper/x", 0755);
    link("x/" + levels(12), "/deeper/on", 0);
    const int middle =
        make_levels(::open((base + "/deeper/x").c_str(), O_RDONLY | O_DIRECTORY), 12);
    EXPECT_EQ(::symlinkat(levels(12).c_str(), middle, "on"), 0);
    (void)::close(make_levels(::dup(middle), 12));
    (void)::close(middle);
  }

  std::string base;
  std::string deep_below;
};

TEST_F(DestinationPath, ResolvesOnceAndJudgesEveryLevelTheLookupPasses) {
  // From base up to "/": as many ".." as base has names, and one more.
  std::string to_root = "/..";
  for (char c : base) {
    if (c == '/') to_root += "/..";
  }
  struct Case {
    std::string spelled;
    int error;
    std::string prefix;  // below base unless it starts with "!"
    bool given;
    bool open;
    uid_t owner;
  };
  const Case cases[] = {
      // A tree only root controls, however it is spelled.
      {"/vol", 0, "/vol", true, false, 0},
      {"/vol/", 0, "/vol", true, false, 0},
      {"//vol/./Library/..", 0, "/vol", true, false, 0},
      {"/vol/Library/../../vol", 0, "/vol", true, false, 0},
      {"/relative", 0, "/vol", true, false, 0},
      {"/sticky/rootlink", 0, "/vol", true, false, 0},
      // A root-owned folder directly in a sticky one is root's.
      {"/sticky/rootdir", 0, "/sticky/rootdir", true, false, 0},
      {"/openodbc/..", 0, "", true, false, 0},
      // An account's folder on the way makes the tree that account's,
      // whatever it resolves to.
      {"/ann", 0, "/ann", true, true, kAnn},
      {"/ann/sub", 0, "/ann/sub", true, true, kAnn},
      {"/ann/..", 0, "", true, true, kAnn},
      {"/ann/L", 0, "/vol", true, true, kAnn},
      {"/ann" + to_root, 0, "!", true, true, kAnn},
      {"/sticky/anndir", 0, "/sticky/anndir", true, true, kAnn},
      {"/sticky/link", 0, "/vol", true, true, kAnn},
      {"/annlibrary", 0, "/annlibrary", true, true, kNobody},
      // Folders anyone can change are nobody's.
      {"/open/x", 0, "/open/x", true, true, kNobody},
      {"/sticky", 0, "/sticky", true, true, kNobody},
      {"/openodbc", 0, "/openodbc", true, true, kNobody},
      // Refused with the error that ended the lookup.
      {"/none", ENOENT, "", false, false, 0},
      {"/dangling", ENOENT, "", false, false, 0},
      {"/file", ENOTDIR, "", false, false, 0},
      {"/file/x", ENOTDIR, "", false, false, 0},
      {"/loop", ELOOP, "", false, false, 0},
      {"/deep/on", 0, "!deep", true, false, 0},
      {"/deeper/on/on", ENAMETOOLONG, "", false, false, 0},
  };
  for (const Case& c : cases) {
    const std::string spelled = base + c.spelled;
    SCOPED_TRACE(c.spelled.substr(0, 80));
    platform::ResolvedDestination resolved;
    ASSERT_TRUE(resolved.prefix.assign("untouched"));
    const int error = platform::resolve_destination(spelled, resolved);
    EXPECT_EQ(error, c.error) << std::strerror(error);
    if (c.error != 0) {
      EXPECT_EQ(resolved.prefix.view(), "untouched");
      continue;
    }
    const std::string expected = c.prefix == "!"       ? std::string()
                                 : c.prefix == "!deep" ? base + deep_below
                                                       : base + c.prefix;
    EXPECT_EQ(std::string(resolved.prefix.view()), expected);
    EXPECT_EQ(resolved.given, c.given);
    EXPECT_EQ(resolved.open_to_others, c.open);
    if (c.open) {
      EXPECT_EQ(resolved.owner.uid, c.owner);
    }
    // Where the resolved path no longer shows whose the tree is, it is
    // marked as spelled through others.
    const bool path_is_roots = expected.find("/ann") == std::string::npos &&
                               expected.find("/open") == std::string::npos &&
                               expected != base + "/sticky";
    EXPECT_EQ(resolved.through_others, c.open && path_is_roots);
  }
}

TEST_F(DestinationPath, TheRunningSystemIsNoDestinationAndAnEmptyOneIsGiven) {
  struct Case {
    const char* spelled;
    bool given;
  };
  for (const Case& c : {Case{"/", false}, Case{"//", false}, Case{"/.", false},
                        Case{"/usr/..", false}, Case{"", true}}) {
    SCOPED_TRACE(c.spelled);
    platform::ResolvedDestination resolved;
    ASSERT_EQ(platform::resolve_destination(c.spelled, resolved), 0);
    EXPECT_EQ(resolved.prefix.view(), "");
    EXPECT_EQ(resolved.given, c.given);
    EXPECT_FALSE(resolved.open_to_others);
  }
}

// A relative destination is looked up from the working folder, whose own
// levels are judged as well.
TEST_F(DestinationPath, ARelativeDestinationIsResolvedAgainstTheWorkingFolder) {
  char* was = ::getcwd(nullptr, 0);
  ASSERT_NE(was, nullptr);
  struct Case {
    std::string cwd;
    std::string spelled;
    int error;
    std::string prefix;
    bool open;
  };
  const Case cases[] = {
      {"", "vol", 0, "/vol", false},
      {"/vol", ".", 0, "/vol", false},
      {"/vol/Library", "../../vol", 0, "/vol", false},
      {"/ann", ".", 0, "/ann", true},
      {"/ann", "../vol", 0, "/vol", true},
      {"", "none", ENOENT, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cwd + " " + c.spelled);
    ASSERT_EQ(::chdir((base + c.cwd).c_str()), 0);
    platform::ResolvedDestination resolved;
    EXPECT_EQ(platform::resolve_destination(c.spelled, resolved), c.error);
    if (c.error == 0) {
      EXPECT_EQ(std::string(resolved.prefix.view()), base + c.prefix);
      EXPECT_EQ(resolved.open_to_others, c.open);
    }
  }
  EXPECT_EQ(::chdir(was), 0);
  std::free(was);
}

}  // namespace
