// Where a run's configuration files live, for either driver manager.
#include "platform/odbc_files.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::string running_accounts_home() {
  const passwd* account = ::getpwuid(::geteuid());
  return account != nullptr && account->pw_dir != nullptr ? account->pw_dir : "";
}

TEST(OdbcFiles, FollowTheDestinationRule) {
  struct Case {
    bool given;
    std::string prefix;
    std::string user_folder;
  };
  const Case cases[] = {
      {false, "", running_accounts_home() + "/Library/ODBC"},
      // A destination that resolves to the root folder is the running system.
      {true, "//", "/Library/ODBC"},
      {true, "/.", "/Library/ODBC"},
      {true, "/usr/..", "/Library/ODBC"},
      // Resolved once: "." and ".." do not stay in the paths.
      {true, "/usr/./lib/..", "/usr/Library/ODBC"},
      // One that does not exist yet is taken as given.
      {true, "/Volumes/Not There", "/Volumes/Not There/Library/ODBC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    platform::OdbcFiles files;
    ASSERT_TRUE(platform::choose_odbc_files(c.given, c.prefix, files));
    EXPECT_EQ(files.system_folder.view(), "/Library/ODBC");
    EXPECT_EQ(files.user_folder.view(), c.user_folder);
    EXPECT_EQ(files.for_destination, c.given);
  }
}

TEST(OdbcFiles, ADestinationTooLongForAPathIsRefused) {
  platform::OdbcFiles files;
  const std::string prefix = "/" + std::string(platform::kPathBufferSize - 10, 'd');
  EXPECT_FALSE(platform::choose_odbc_files(true, prefix, files));
  EXPECT_EQ(files.user_folder.size(), 0u);
}

}  // namespace
