// What the inspection's looks tell of each kind of thing at a name, and
// that nothing but a regular file is ever opened: a FIFO or a device is
// judged through a descriptor that opens nothing, as inotify, which sees
// every real open, confirms.
#include "platform/inspected_files.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_bytes.h"

namespace {

using platform::Found;

class InspectedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test its own: CTest runs them side by side.
    scratch = std::string(ZEPHRANE_TEST_SCRATCH) + "/inspected-files-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(scratch);
    std::filesystem::create_directories(scratch);
    test_support::write_file(scratch + "/regular", "[ODBC]\n");
    test_support::write_file(scratch + "/big", std::string(100, 'x'));
    ASSERT_EQ(::mkfifo((scratch + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(::symlink("regular", (scratch + "/link").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (scratch + "/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("fifo", (scratch + "/to-fifo").c_str()), 0);
    ASSERT_EQ(::mkdir((scratch + "/folder").c_str(), 0755), 0);
    // /dev/null's own kind of node: a device a root process could open.
    has_device = ::mknod((scratch + "/device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    opens = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(opens, 0);
    for (const char* name : {"fifo", "device"}) {
      (void)::inotify_add_watch(opens, (scratch + "/" + name).c_str(), IN_OPEN);
    }
  }
  void TearDown() override {
    if (opens >= 0) ::close(opens);
  }

  // Whether anything opened the watched FIFO or device since SetUp.
  bool something_opened() const {
    char events[4096];
    return ::read(opens, events, sizeof events) > 0;
  }

  std::string scratch;
  bool has_device = false;
  int opens = -1;
};

TEST_F(InspectedFiles, LookAtTellsEachKindAndOpensOnlyARegularFileWithinItsBound) {
  const platform::UniqueFd folder = platform::open_folder_from_root(scratch);
  ASSERT_TRUE(folder.valid());
  struct Case {
    const char* name;
    off_t max_bytes;
    Found found;
    bool opened;
  };
  std::vector<Case> cases = {
      {"regular", 1024, Found::regular, true},     {"big", 99, Found::too_large, false},
      {"big", 100, Found::regular, true},          {"fifo", 1024, Found::not_regular, false},
      {"link", 1024, Found::link, false},          {"dangling", 1024, Found::link, false},
      {"folder", 1024, Found::not_regular, false}, {"none", 1024, Found::missing, false},
  };
  if (has_device) cases.push_back({"device", 1024, Found::not_regular, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::UniqueFd file;
    const platform::Seen seen = platform::look_at(folder, c.name, c.max_bytes, &file);
    EXPECT_EQ(seen.found, c.found);
    EXPECT_EQ(file.valid(), c.opened);
    if (c.opened) {
      struct stat status;
      ASSERT_EQ(::fstat(file.get(), &status), 0);
      EXPECT_TRUE(S_ISREG(status.st_mode));
      EXPECT_EQ(status.st_ino, seen.inode);
      EXPECT_EQ(::fcntl(file.get(), F_GETFL) & O_ACCMODE, O_RDONLY);
    }
  }
  EXPECT_FALSE(something_opened());
}

TEST_F(InspectedFiles, LookAtLibraryFollowsLinksButOpensOnlyARegularFile) {
  struct Case {
    std::string path;
    Found found;
    bool through_link;
  };
  std::vector<Case> cases = {
      {scratch + "/regular", Found::regular, false},
      {scratch + "/link", Found::regular, true},
      {scratch + "/dangling", Found::missing, true},
      {scratch + "/fifo", Found::not_regular, false},
      {scratch + "/to-fifo", Found::not_regular, true},
      {scratch + "/folder", Found::not_regular, false},
      {scratch + "/none", Found::missing, false},
      {scratch + "/regular/below-a-file", Found::missing, false},
      {"regular", Found::missing, false},  // relative: never looked up here
  };
  if (has_device) cases.push_back({scratch + "/device", Found::not_regular, false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const platform::LibraryLook look = platform::look_at_library(c.path.c_str());
    EXPECT_EQ(look.seen.found, c.found);
    EXPECT_EQ(look.through_link, c.through_link);
    if (c.found == Found::regular) {
      EXPECT_EQ(look.verdict, platform::ElfVerdict::not_elf);
    }
  }
  EXPECT_FALSE(something_opened());
}

}  // namespace
