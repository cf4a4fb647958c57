/*
 * Tests the download-area helpers in a scratch folder. The first test covers private folder
 * creation and the refusal of folders that are group-writable, linked or not folders at all. The
 * second covers whole-file replacement, appended downloads, and reads and writes that refuse
 * symbolic links.
 */
#include "agent/components/updater/private_files.h"
#include "testing/temp_folder/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace tyvo::updater {
namespace {

namespace fs = std::filesystem;

class PrivateFilesTest : public ::testing::Test {
 protected:
  tyvo::testing::TempFolder temp_{"private_files_test."};
  fs::path dir_ = temp_.path();
};

TEST_F(PrivateFilesTest, FoldersAreMadePrivateAndSharedOnesRefused) {
  // Three missing levels check that every component made gets mode 0700, not only the last one.
  std::string folder = (dir_ / "a" / "b" / "c").string();
  ASSERT_TRUE(EnsurePrivateFolder(folder).ok());
  for (const fs::path& made : {dir_ / "a", dir_ / "a" / "b", fs::path(folder)}) {
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
  }
  EXPECT_TRUE(EnsurePrivateFolder(folder).ok());  // again: nothing to do

  // Adding group write must make the folder fail the check, even though EnsurePrivateFolder made
  // it.
  fs::permissions(folder, fs::perms::group_write, fs::perm_options::add);
  EXPECT_EQ(EnsurePrivateFolder(folder).message(), "download folder " + folder + " is writable by others");
  fs::create_directory_symlink(dir_ / "a", dir_ / "link");
  EXPECT_EQ(CheckPrivateFolderIfPresent((dir_ / "link").string()).message(),
            "download folder " + (dir_ / "link").string() + " is a symbolic link");
  std::ofstream(dir_ / "file") << "x";
  // A regular file at the folder name makes mkdir report EEXIST, and the type check then refuses
  // it.
  EXPECT_FALSE(EnsurePrivateFolder((dir_ / "file").string()).ok());
  EXPECT_TRUE(CheckPrivateFolderIfPresent((dir_ / "missing").string()).ok());
}

TEST_F(PrivateFilesTest, FilesAreWrittenPrivatelyAndNeverThroughLinks) {
  std::string path = (dir_ / "archive.zip").string();
  for (const char* content : {"one", "two"}) {
    // Each ReplacingFile is destroyed at the end of its iteration, after Commit has cleared its
    // temporary name.
    ReplacingFile file(path);
    ASSERT_TRUE(file.Append(content).ok());
    ASSERT_TRUE(file.Commit().ok());
  }
  {
    ReplacingFile cut(path);  // a download cut short never takes the whole file's place
    // "thr" is appended but Commit is never called, so the destructor deletes the temporary file
    // and "two" remains.
    ASSERT_TRUE(cut.Append("thr").ok());
  }
  EXPECT_EQ(*ReadPrivateFile(path), "two");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // Only archive.zip may remain; any temporary file left behind would raise this count.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no temporary left

  std::string partial = (dir_ / "partial").string();
  AppendingFile nothing(partial);
  EXPECT_TRUE(nothing.Finish().ok());
  EXPECT_EQ(RegularFileSize(partial), std::nullopt);  // made only when bytes come
  // Each iteration opens a new AppendingFile on the same path, so the second one appends after the
  // first one's bytes: "a", "b", then "c", "d" give "abcd", 4 bytes.
  for (const char* pieces : {"ab", "cd"}) {
    AppendingFile file(partial);
    ASSERT_TRUE(file.Append(std::string_view(pieces, 1)).ok());
    ASSERT_TRUE(file.Append(pieces + 1).ok());
    ASSERT_TRUE(file.Finish().ok());
  }
  EXPECT_EQ(*ReadPrivateFile(partial), "abcd");
  EXPECT_EQ(RegularFileSize(partial), 4);
  EXPECT_EQ(fs::status(partial).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  std::ofstream(dir_ / "target") << "keep";
  fs::create_symlink(dir_ / "target", dir_ / "link");
  // An Append through a link must fail at open, and the link's target must still hold "keep".
  EXPECT_EQ(AppendingFile((dir_ / "link").string()).Append("x").message().rfind("open ", 0), 0u);
  EXPECT_FALSE(ReadPrivateFile((dir_ / "link").string()).ok());
  EXPECT_EQ(RegularFileSize((dir_ / "link").string()), std::nullopt);
  std::ifstream in(dir_ / "target");
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "keep");
}

}  // namespace
}  // namespace tyvo::updater
