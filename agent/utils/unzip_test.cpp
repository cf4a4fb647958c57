/*
 * Tests UnzipUpdatePackage against archives built on the fly with libzip. The cases cover normal
 * extraction and permission bits, entries that climb out of the target, symbolic and hard links
 * already in the target, the size and entry limits, and a file that is not an archive. MakeZip
 * writes each archive into the scratch folder. Extraction goes into target_, a "download" folder
 * under it, so an escape shows up as a file beside that folder.
 */
#include "agent/utils/unzip.h"
#include "testing/temp_folder/temp_folder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tyvo::utils {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

struct ZipEntry {
  std::string name;
  std::string data;
  mode_t mode = 0100644;  // regular file, rw-r--r--
};

// Each test gets a scratch folder with "download" as the extraction target.
class UnzipTest : public ::testing::Test {
 protected:
  // The umask is fixed at 022 so the modes checked below do not depend on the inherited umask.
  void SetUp() override {
    target_ = (scratch_ / "download").string();
    ::umask(022);
  }

  std::string MakeZip(const std::vector<ZipEntry>& entries) {
    std::string path = (scratch_ / "package.zip").string();
    int error = 0;
    // ZIP_TRUNCATE reuses package.zip, so each call replaces the previous archive.
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_NE(zip, nullptr);
    for (const ZipEntry& e : entries) {
      zip_int64_t index;
      if (!e.name.empty() && e.name.back() == '/') {
        index = zip_dir_add(zip, e.name.c_str(), ZIP_FL_ENC_RAW);
      } else {
        // With freep 0 libzip does not free the buffer. The data is read at zip_close, while
        // `entries` is still alive.
        zip_source_t* src = zip_source_buffer(zip, e.data.data(), e.data.size(), 0);
        index = zip_file_add(zip, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
      }
      EXPECT_GE(index, 0) << e.name;
      // The Unix mode goes in the upper 16 bits, where KindOf reads it. Folder entries get it too.
      zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(e.mode) << 16);
    }
    EXPECT_EQ(zip_close(zip), 0);
    return path;
  }
  static std::string Read(const fs::path& p) {
    std::stringstream s;
    s << std::ifstream(p).rdbuf();
    return s.str();
  }

  tyvo::testing::TempFolder temp_{"unzip_test."};
  fs::path scratch_ = temp_.path();
  std::string target_;
};

TEST_F(UnzipTest, ExtractsFoldersAndFilesWithoutSpecialBits) {
  // 0104755 is setuid plus 0755, so the mode check below shows the special bit dropped. The folder
  // entry is first in the archive and so first in the returned paths.
  std::string zip = MakeZip({{"bin/", "", 040755}, {"bin/tool", "#!/bin/sh\n", 0104755}, {"etc/conf", "a=1", 0100640}});
  Result<std::vector<std::string>> paths = UnzipUpdatePackage(zip, target_);
  ASSERT_TRUE(paths.ok()) << paths.error().message();
  EXPECT_THAT(*paths, ElementsAre(target_ + "/bin", target_ + "/bin/tool", target_ + "/etc/conf"));
  EXPECT_EQ(Read(target_ + "/bin/tool"), "#!/bin/sh\n");
  struct stat st;
  ASSERT_EQ(::stat((target_ + "/bin/tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // setuid dropped
  ASSERT_EQ(::stat((target_ + "/etc/conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(UnzipTest, ClimbingEntryStopsExtraction) {
  // Each name leaves the target or names the target itself. "../download2/x" checks that a sibling
  // sharing the text prefix is not taken as inside.
  for (const char* bad : {"../evil.txt", "a/../../evil.txt", "../download2/x", "./"}) {
    std::string zip = MakeZip({{"first.txt", "1"}, {bad, "evil"}, {"after.txt", "2"}});
    Result<std::vector<std::string>> paths = UnzipUpdatePackage(zip, target_);
    ASSERT_FALSE(paths.ok()) << bad;
    EXPECT_EQ(paths.error().message(), std::string(bad) + ": illegal file path");
    // The entry before the bad one stays on disk, and the one after it is never reached.
    EXPECT_TRUE(fs::exists(target_ + "/first.txt"));
    EXPECT_FALSE(fs::exists(target_ + "/after.txt")) << bad;
    EXPECT_FALSE(fs::exists(scratch_ / "evil.txt"));
    EXPECT_FALSE(fs::exists(scratch_ / "download2"));
    // Cleared so the next name starts from an empty target.
    fs::remove_all(target_);
  }
}

TEST_F(UnzipTest, SymlinkEntryBecomesAPlainFileAndExistingLinksAreNotFollowed) {
  // Mode 0120777 marks a symbolic link. Its data, the link text, must end up as plain file
  // content.
  std::string zip = MakeZip({{"link", "/etc/passwd", 0120777}});
  ASSERT_TRUE(UnzipUpdatePackage(zip, target_).ok());
  EXPECT_FALSE(fs::is_symlink(target_ + "/link"));
  EXPECT_EQ(Read(target_ + "/link"), "/etc/passwd");

  // A link already in the folder must not carry a write outside it.
  fs::create_directories(scratch_ / "outside");
  fs::create_directory_symlink(scratch_ / "outside", target_ + "/out");
  fs::create_symlink(scratch_ / "outside" / "victim", target_ + "/file");
  // "out" is a folder link, so opening it as a folder with O_NOFOLLOW fails and the extraction
  // returns an error.
  EXPECT_FALSE(UnzipUpdatePackage(MakeZip({{"out/x", "evil"}}), target_).ok());
  // The existing link at "file" is unlinked before the create, so nothing is written to
  // outside/victim.
  ASSERT_TRUE(UnzipUpdatePackage(MakeZip({{"file", "evil"}}), target_).ok());  // the link is replaced
  EXPECT_FALSE(fs::is_symlink(target_ + "/file"));
  EXPECT_TRUE(fs::is_empty(scratch_ / "outside"));
}

TEST_F(UnzipTest, AHardLinkInTheFolderIsReplacedNotWrittenThrough) {
  const fs::path victim = scratch_ / "victim";
  std::ofstream(victim) << "keep";
  fs::create_directories(target_);
  fs::create_hard_link(victim, target_ + "/firmware.bin");
  ASSERT_TRUE(UnzipUpdatePackage(MakeZip({{"firmware.bin", "new image"}}), target_).ok());
  EXPECT_EQ(Read(victim), "keep");
  EXPECT_EQ(Read(target_ + "/firmware.bin"), "new image");
  // A count of 1 shows the name in the target was removed, rather than the shared file being
  // rewritten.
  EXPECT_EQ(fs::hard_link_count(victim), 1u);
}

TEST_F(UnzipTest, RefusesArchivesBeyondTheLimits) {
  std::string zip = MakeZip({{"a", std::string(1000, 'a')}, {"b", "b"}, {"c", "c"}});
  // The declared 1000 bytes exceed 500 before anything is made. The second call fails on 3 entries
  // against a limit of 2.
  Result<std::vector<std::string>> big = UnzipUpdatePackage(zip, target_, {.max_entries = 10, .max_total_bytes = 500});
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message(), "archive unpacks to more than 500 bytes");
  EXPECT_FALSE(UnzipUpdatePackage(zip, target_, {.max_entries = 2, .max_total_bytes = 1 << 20}).ok());
  // Neither refusal leaves an extracted file.
  EXPECT_FALSE(fs::exists(target_ + "/a"));
}

TEST_F(UnzipTest, NotAnArchiveIsAnError) {
  std::ofstream(scratch_ / "junk.zip") << "not a zip";
  EXPECT_FALSE(UnzipUpdatePackage((scratch_ / "junk.zip").string(), target_).ok());
}

}  // namespace
}  // namespace tyvo::utils
