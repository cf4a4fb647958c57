#include "agent/utils/copy_file.h"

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
  fs::path dir = fs::temp_directory_path() / ("copy_file_test." + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "src") << std::string(100000, 'x');
  std::ofstream(dir / "dst") << std::string(200000, 'y');

  ASSERT_TRUE(CopyFileContents(dir / "src", dir / "dst").ok());
  std::stringstream copied;
  copied << std::ifstream(dir / "dst").rdbuf();
  EXPECT_EQ(copied.str(), std::string(100000, 'x'));

  Error missing = CopyFileContents(dir / "none", dir / "dst2");
  EXPECT_EQ(missing.message(), "open " + (dir / "none").string() + ": No such file or directory");
  EXPECT_FALSE(fs::exists(dir / "dst2"));
  EXPECT_FALSE(CopyFileContents(dir / "src", dir / "no-folder" / "dst").ok());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tyvo::utils
