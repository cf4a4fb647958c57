/*
 * Checks RenewWatchdogFile in a real temporary folder: it creates an empty file, moves an old
 * modification time forward, and refuses a symbolic link without creating the link's target.
 */
#include "agent/components/mqtt_manager/watchdog_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/temp_folder/temp_folder.h"

namespace tyvo::mqtt_manager {
namespace {

TEST(WatchdogFileTest, CreatesRenewsAndLeavesALinkAlone) {
  tyvo::testing::TempFolder temp("watchdog-");
  const std::string folder = temp.string();
  std::string path = folder + "/lastdatasent";

  ASSERT_TRUE(RenewWatchdogFile(path).ok());
  struct stat first {};
  ASSERT_EQ(stat(path.c_str(), &first), 0);
  EXPECT_EQ(first.st_size, 0);

  // Both times are set to 1000 seconds after the epoch, so any renewal to the present moves
  // st_mtim past it.
  timespec old_times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), old_times, 0), 0);
  ASSERT_TRUE(RenewWatchdogFile(path).ok());
  struct stat renewed {};
  ASSERT_EQ(stat(path.c_str(), &renewed), 0);
  EXPECT_GT(renewed.st_mtim.tv_sec, 1000);

  std::string target = folder + "/target";
  std::string link = folder + "/planted";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // The link points to a file that does not exist; with O_NOFOLLOW the open fails instead of
  // creating the target through the link.
  EXPECT_FALSE(RenewWatchdogFile(link).ok());
  EXPECT_FALSE(std::filesystem::exists(target)) << "the link was followed";
}

}  // namespace
}  // namespace tyvo::mqtt_manager
