#include "testing/temp_folder/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>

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
    EXPECT_EQ(fs::status(one.path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(one.path()));
    fs::create_directories(one / "a/b");
    std::ofstream(one / "a/b/file") << "x";
    EXPECT_EQ(one / "a", one.string() + "/a");
    kept = one.path();
  }
  EXPECT_FALSE(fs::exists(kept));
  EXPECT_THROW(MakeTempFolder("no/such/folder/x"), std::system_error);
}

}  // namespace
}  // namespace tyvo::testing
