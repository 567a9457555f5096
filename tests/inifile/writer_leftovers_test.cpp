// What a call takes away of what killed calls left: only regular files of
// one link bearing exactly the temporary name of a call on its own target.
// Everything else that stands beside the file, however alike its name,
// stays as it is, and no link is followed.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "inifile/inifile.h"
#include "writer_test_support.h"

namespace {

using writer_test::file_exists;
using writer_test::list_dir;
using writer_test::read_file;
using writer_test::ScratchDir;
using writer_test::write_file;

enum class Kind { regular, symlink_to_victim, hard_link_to_victim, folder };

struct Leftover {
  const char* name;
  std::string target;   // the file the call changes
  std::string planted;  // the name beside it
  Kind kind;
  bool removed;
};

const std::string kHex = "0123456789abcdef";
// A target's temporary names carry at most this many bytes of its name.
const std::string kStem(160, 's');

const Leftover kLeftovers[] = {
    {"own_temporary_file", "odbc.ini", ".odbc.ini." + kHex + ".tmp", Kind::regular, true},
    {"link_at_the_name", "odbc.ini", ".odbc.ini." + kHex + ".tmp", Kind::symlink_to_victim, false},
    {"second_link_at_the_name", "odbc.ini", ".odbc.ini." + kHex + ".tmp", Kind::hard_link_to_victim,
     false},
    {"folder_at_the_name", "odbc.ini", ".odbc.ini." + kHex + ".tmp", Kind::folder, false},
    {"another_targets_file", "odbc.ini", ".odbcinst.ini." + kHex + ".tmp", Kind::regular, false},
    {"a_prefix_of_the_target", "odbcinst.ini", ".odbc.ini." + kHex + ".tmp", Kind::regular, false},
    {"upper_case_digits", "odbc.ini", ".odbc.ini.0123456789ABCDEF.tmp", Kind::regular, false},
    {"fifteen_digits", "odbc.ini", ".odbc.ini.0123456789abcde.tmp", Kind::regular, false},
    {"seventeen_digits", "odbc.ini", ".odbc.ini.0123456789abcdef0.tmp", Kind::regular, false},
    {"more_after_the_suffix", "odbc.ini", ".odbc.ini." + kHex + ".tmp.x", Kind::regular, false},
    {"without_the_leading_dot", "odbc.ini", "odbc.ini." + kHex + ".tmp", Kind::regular, false},
    {"other_letter_case", "odbc.ini", ".ODBC.INI." + kHex + ".tmp", Kind::regular, false},
    {"longest_name_still_whole", kStem.substr(1), "." + kStem.substr(1) + "." + kHex + ".tmp",
     Kind::regular, true},
    // A name as long as the stem, or longer, shares its temporary names with
    // every longer name that begins the same, whose calls hold other locks.
    {"name_as_long_as_the_stem", kStem, "." + kStem + "." + kHex + ".tmp", Kind::regular, false},
    {"name_longer_than_the_stem", kStem + "1", "." + kStem + "." + kHex + ".tmp", Kind::regular,
     false},
};

void PrintTo(const Leftover& c, std::ostream* out) { *out << c.name; }

class WriterLeftovers : public ::testing::TestWithParam<Leftover> {};

void plant(const Leftover& c, const std::string& at, const std::string& victim) {
  switch (c.kind) {
    case Kind::regular: write_file(at, "left by a killed call\n"); break;
    case Kind::symlink_to_victim: ASSERT_EQ(symlink(victim.c_str(), at.c_str()), 0); break;
    case Kind::hard_link_to_victim: ASSERT_EQ(link(victim.c_str(), at.c_str()), 0); break;
    case Kind::folder: ASSERT_EQ(mkdir(at.c_str(), 0755), 0); break;
  }
}

TEST_P(WriterLeftovers, OnlyItsOwnAreTakenAway) {
  const Leftover& c = GetParam();
  // The file read and replaced, and the missing file that is created.
  for (const bool exists : {true, false}) {
    SCOPED_TRACE(exists ? "file there" : "file missing");
    ScratchDir dir;
    ScratchDir elsewhere;
    const std::string victim = elsewhere.file("victim");
    write_file(victim, "victim\n");
    const std::string path = dir.file(c.target);
    if (exists) write_file(path, "[Sec]\nKey = 1\n");
    const std::string planted = dir.file(c.planted);
    plant(c, planted, victim);

    ASSERT_EQ(ini_write_key("Sec", "Key", "v", path.c_str()), 0) << strerror(errno);
    EXPECT_EQ(read_file(path), "[Sec]\nKey = v\n");
    struct stat left {};
    const bool stays = lstat(planted.c_str(), &left) == 0;
    EXPECT_EQ(stays, !c.removed);
    EXPECT_EQ(read_file(victim), "victim\n");
    EXPECT_EQ(list_dir(elsewhere.path()), std::vector<std::string>{"victim"});
    if (stays && c.kind == Kind::regular) {
      EXPECT_EQ(read_file(planted), "left by a killed call\n");
    }
    EXPECT_EQ(list_dir(dir.path()).size(), c.removed ? 1u : 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, WriterLeftovers, ::testing::ValuesIn(kLeftovers),
                         [](const auto& info) { return std::string(info.param.name); });

// Every leftover of the target goes in one call, in a batch as well.
TEST(WriterLeftoversBatch, ABatchTakesAwayEveryLeftoverOfItsTarget) {
  ScratchDir dir;
  const std::string path = dir.file("odbcinst.ini");
  write_file(path, "[Sec]\nKey = 1\n");
  for (const char* hex : {"0000000000000000", "ffffffffffffffff", "5a5a5a5a5a5a5a5a"})
    write_file(dir.file(std::string(".odbcinst.ini.") + hex + ".tmp"), "old\n");
  write_file(dir.file(".odbc.ini." + kHex + ".tmp"), "another target's\n");
  IniKeyChange changes[] = {{"Sec", "Key", "v", -1, -1}, {"Sec", "Other", "w", -1, -1}};
  ASSERT_EQ(ini_write_keys(changes, 2, path.c_str()), 0) << strerror(errno);
  EXPECT_EQ(read_file(path), "[Sec]\nKey = v\nOther = w\n");
  EXPECT_EQ(list_dir(dir.path()),
            (std::vector<std::string>{".odbc.ini." + kHex + ".tmp", "odbcinst.ini"}));
  EXPECT_TRUE(file_exists(path));
}

}  // namespace
