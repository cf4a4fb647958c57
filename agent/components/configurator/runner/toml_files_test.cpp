/*
 * Tests the runner's file helpers on real files in a temporary folder. Each test starts with
 * sarn_node.toml holding a token, and the umask is set to 0 so that any privacy of the created
 * files comes from the code itself. The tests cover how the next file replaces a stale one, how it
 * moves into place, how backup folders and copies are created and overwritten, restoring a copy,
 * and the exact failure messages.
 */
#include "agent/components/configurator/runner/toml_files.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "agent/components/configurator/runner/testing/file_checks.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::configurator {
namespace {

namespace fs = std::filesystem;

using tyvo::testing::ModeOf;
using tyvo::testing::ReadText;

class TomlFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = tyvo::testing::MakeTempFolder("tyvo_toml_files.");
    toml_ = (folder_ / "sarn_node.toml").string();
    std::ofstream(toml_) << "token = \"secret\"\n";
    // With umask 0 nothing is masked, so a 0600 or 0700 result shows the mode the code asked for.
    // The old umask is saved so TearDown can put it back.
    old_umask_ = ::umask(0);  // the files must be private whatever the umask
  }
  void TearDown() override {
    ::umask(old_umask_);
    fs::remove_all(folder_);
  }

  fs::path folder_;
  std::string toml_;
  mode_t old_umask_ = 0;
};

TEST_F(TomlFilesTest, NextFileReplacesAStaleOneIsPrivateAndMovesIntoPlace) {
  std::string next = NextFilePath(toml_);
  EXPECT_EQ(next, toml_ + ".next.toml");
  // The stale file is unreadable TOML with mode 0666. WriteNextFile must delete it rather than
  // reuse it, and must not inherit its mode.
  std::ofstream(next) << "stale = [";
  ::chmod(next.c_str(), 0666);

  auto document = tomledit::Document::Parse("token = \"new\"\n", "test");
  ASSERT_TRUE(document.ok());
  auto written = WriteNextFile(*document, toml_);
  ASSERT_TRUE(written.ok()) << written.error().message();
  EXPECT_EQ(*written, next);
  EXPECT_EQ(ReadText(next), "token = \"new\"\n");
  EXPECT_EQ(ModeOf(next), 0600u);

  // A plain wrapper around rename(2), matching RenameFunction's 0 or -1 contract.
  auto rename = [](const char* from, const char* to) { return ::rename(from, to); };
  ASSERT_TRUE(MoveIntoPlace(next, toml_, rename).ok());
  EXPECT_EQ(ReadText(toml_), "token = \"new\"\n");
  // After the rename only the agent's path remains.
  EXPECT_FALSE(fs::exists(next));
}

TEST_F(TomlFilesTest, BackupIsPrivateOverwrittenByTheSameVersionAndRestoredThroughARename) {
  // The root and its parent "deep" do not exist yet, so MakeFolders has to create three levels.
  std::string root = (folder_ / "deep" / "backups").string();
  ASSERT_TRUE(BackupToPath(root, toml_, 12, 7).ok());
  fs::path copy = folder_ / "deep" / "backups" / "12_7" / "sarn_node.toml";
  EXPECT_EQ(ReadText(copy), "token = \"secret\"\n");
  EXPECT_EQ(ModeOf(copy), 0600u);
  // The new parent folders are 0700 as well as the version folder itself.
  EXPECT_EQ(ModeOf(folder_ / "deep"), 0700u);
  EXPECT_EQ(ModeOf(copy.parent_path()), 0700u);

  std::ofstream(toml_) << "token = \"second\"\n";
  // The same version and type reuse folder 12_7, so the copy now holds the second text.
  ASSERT_TRUE(BackupToPath(root, toml_, 12, 7).ok());
  EXPECT_EQ(ReadText(copy), "token = \"second\"\n");

  // The agent's file is replaced by unparsable text. Restore copies the backup without reading the
  // file it replaces.
  std::ofstream(toml_) << "broken = ";
  ASSERT_TRUE(RestoreFromPath(root, toml_, 12, 7).ok());
  EXPECT_EQ(ReadText(toml_), "token = \"second\"\n");
  EXPECT_EQ(ModeOf(toml_), 0600u);

  // Version 13 with type 8 was never backed up, so only the not-found message is expected.
  Error missing = RestoreFromPath(root, toml_, 13, 8);
  EXPECT_EQ(missing.message(), "restore from backup failed - location " + root + "/13_8/sarn_node.toml does not exist");
}

TEST_F(TomlFilesTest, BackupFailuresAreReported) {
  std::ofstream(folder_ / "plain") << "x";
  // "plain" is a file, so creating "plain/1_7" fails, and the error names that path.
  Error in_file = BackupToPath((folder_ / "plain").string(), toml_, 1, 7);
  EXPECT_FALSE(in_file.ok());
  EXPECT_NE(in_file.message().find("plain/1_7"), std::string::npos) << in_file.message();

  // The folder can be made but the source is missing, so the error has the backup prefix followed
  // by the read failure.
  Error no_source = BackupToPath((folder_ / "b").string(), (folder_ / "absent.toml").string(), 1, 7);
  EXPECT_EQ(no_source.message().rfind("failed backing up sarn node toml file with error: open ", 0), 0u)
      << no_source.message();
}

}  // namespace
}  // namespace tyvo::configurator
