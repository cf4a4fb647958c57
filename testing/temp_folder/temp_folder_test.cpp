/*
 * Checks that each TempFolder is a new, empty, owner-only folder directly under the system
 * temporary folder, named with its prefix, and that it is removed with its nested content when it
 * goes out of scope. It also checks that Write and Folder create missing parent folders and that
 * Write replaces a file's bytes.
 */
#include "testing/temp_folder/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace tyvo::testing {
namespace {

namespace fs = std::filesystem;

TEST(TempFolderTest, EachFolderIsNewPrivateAndRemovedWithItsContent) {
  fs::path kept;
  {
    TempFolder one("temp_folder_test_");
    TempFolder two("temp_folder_test_");
    EXPECT_NE(one.path(), two.path());
    EXPECT_EQ(one.path().parent_path(), fs::temp_directory_path());
    EXPECT_EQ(one.path().filename().string().rfind("temp_folder_test_", 0), 0u);
    // Only the permission bits are compared, so the mode must be exactly 0700.
    EXPECT_EQ(fs::status(one.path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(one.path()));
    fs::create_directories(one / "a/b");
    std::ofstream(one / "a/b/file") << "x";
    EXPECT_EQ(one / "a", one.string() + "/a");
    kept = one.path();
  }
  EXPECT_FALSE(fs::exists(kept));
  // The slashes in the prefix point into folders that do not exist, so mkdtemp fails and the error
  // reaches the caller as std::system_error.
  EXPECT_THROW(MakeTempFolder("no/such/folder/x"), std::system_error);
}

TEST(TempFolderTest, WriteAndFolderMakeTheirParents) {
  TempFolder folder;
  // The embedded NUL shows that Write writes the content's full length and does not stop at the
  // first zero byte.
  const std::string file = folder.Write("a/b/file.bin", std::string("x\0y", 3));
  EXPECT_EQ(file, folder / "a/b/file.bin");
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("x\0y", 3));
  EXPECT_EQ(folder.Write("a/b/file.bin", "z"), file);  // replaced, not appended
  EXPECT_EQ(fs::file_size(file), 1u);
  const std::string sub = folder.Folder("c/d");
  EXPECT_EQ(sub, folder / "c/d");
  EXPECT_TRUE(fs::is_directory(sub));
}

}  // namespace
}  // namespace tyvo::testing
