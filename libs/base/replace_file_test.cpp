/*
 * Tests that ReplaceFileDurably swaps a file's whole content and mode and leaves only the target
 * in the folder, keeps the old file when the rename or the temporary fails, and that ReadFileBytes
 * reports directories, unreadable files and missing paths as errors with the system text.
 */
#include "libs/base/replace_file.h"
#include "testing/temp_folder/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

namespace tyvo {
namespace {

namespace fs = std::filesystem;

class ReplaceFileTest : public ::testing::Test {
 protected:
  tyvo::testing::TempFolder temp_{"replace_file_"};
  fs::path folder_ = temp_.path();
};

TEST_F(ReplaceFileTest, ReplacesWholeWithModeAndLeavesNoTemporary) {
  std::string path = folder_ / "file";
  // The first content is longer, so reading back "new" alone shows the file was replaced, not
  // overwritten in place.
  ASSERT_TRUE(ReplaceFileDurably(path, "old content that is longer", 0644).ok());
  ASSERT_TRUE(ReplaceFileDurably(path, "new", 0600).ok());
  EXPECT_EQ(*ReadFileBytes(path), "new");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // One entry left means the temporary was renamed away.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

TEST_F(ReplaceFileTest, FailureKeepsTheOldFile) {
  std::string path = folder_ / "file";
  ASSERT_TRUE(ReplaceFileDurably(path, "old", 0600).ok());
  // A folder in the file's place makes the rename fail.
  std::string blocked = folder_ / "dir";
  fs::create_directories(fs::path(blocked) / "inner");
  Error error = ReplaceFileDurably(blocked, "x", 0600);
  EXPECT_FALSE(error.ok());
  EXPECT_NE(error.message().find("rename"), std::string::npos) << error.message();
  EXPECT_EQ(*ReadFileBytes(path), "old");
  // Two entries, the file and the folder, show that the failed call removed its temporary.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 2);
  // A missing folder makes mkostemp fail before anything is written.
  EXPECT_FALSE(ReplaceFileDurably((folder_ / "missing" / "f").string(), "x", 0600).ok());
  EXPECT_FALSE(ReadFileBytes((folder_ / "missing").string()).ok());
}

TEST(ReadFileBytes, ReadFailuresAreErrors) {
  tyvo::testing::TempFolder temp("read_file_");
  std::string binary = temp.Write("image", std::string("\0\xff", 2));
  auto bytes = ReadFileBytes<std::vector<std::uint8_t>>(binary);
  ASSERT_TRUE(bytes.ok());
  EXPECT_EQ(*bytes, (std::vector<std::uint8_t>{0x00, 0xff}));
  struct Case {
    std::string path;
    std::string message;
  } cases[] = {
      {temp.string(), "read " + temp.string() + ": Is a directory"},
      {"/proc/self/mem", "read /proc/self/mem: Input/output error"},
      {temp.string() + "/missing", "open " + temp.string() + "/missing: No such file or directory"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadFileBytes(c.path).error().message(), c.message);
    EXPECT_EQ(ReadFileBytes<std::vector<std::uint8_t>>(c.path).error().message(), c.message);
  }
}

}  // namespace
}  // namespace tyvo
