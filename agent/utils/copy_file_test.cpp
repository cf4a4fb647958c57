/*
 * Checks CopyFileContents on a source shorter than an existing destination, on a missing source
 * and on a destination inside a folder that does not exist.
 */
#include "agent/utils/copy_file.h"
#include "testing/temp_folder/temp_folder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace tyvo::utils {
namespace {

namespace fs = std::filesystem;

TEST(CopyFileTest, CopiesAndTruncatesAndReportsMissingSource) {
  tyvo::testing::TempFolder temp("copy_file_test.");
  const fs::path dir = temp.path();
  std::ofstream(dir / "src") << std::string(100000, 'x');
  // The destination starts twice as long as the source, so an equal result shows its old tail was
  // cut off.
  std::ofstream(dir / "dst") << std::string(200000, 'y');

  ASSERT_TRUE(CopyFileContents(dir / "src", dir / "dst").ok());
  std::stringstream copied;
  copied << std::ifstream(dir / "dst").rdbuf();
  EXPECT_EQ(copied.str(), std::string(100000, 'x'));

  Error missing = CopyFileContents(dir / "none", dir / "dst2");
  EXPECT_EQ(missing.message(), "open " + (dir / "none").string() + ": No such file or directory");
  // Opening the source fails first, so no destination is made.
  EXPECT_FALSE(fs::exists(dir / "dst2"));
  EXPECT_FALSE(CopyFileContents(dir / "src", dir / "no-folder" / "dst").ok());
}

}  // namespace
}  // namespace tyvo::utils
