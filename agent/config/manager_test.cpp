/*
 * Tests Manager against real files written in a temporary folder. They check that run-time keys
 * win or lose against the file as their source dictates, and that the manager works without a
 * file. They also check that node.os_version matches the uname program's output, and that an
 * unreadable or malformed file ends the process with status 1 and the expected log text.
 */
#include "agent/config/manager.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "libs/base/run_command.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::config {
namespace {

namespace fs = std::filesystem;

class ManagerTest : public ::testing::Test {
 protected:
  // Writes the content to a file in the test's folder, sets its permissions (by default all access
  // for the owner) and returns the full path.
  std::string WriteFile(const std::string& name, std::string_view content, fs::perms perms = fs::perms::owner_all) {
    fs::path path = dir_ / name;
    std::ofstream(path) << content;
    fs::permissions(path, perms);
    return path.string();
  }

  tyvo::testing::TempFolder temp_{"manager_test."};
  // This member is declared after temp_, so the folder exists before its path is taken.
  fs::path dir_ = temp_.path();
};

TEST_F(ManagerTest, RunTimeKeysAgainstTheFile) {
  std::string path = WriteFile("node.conf", "[node]\nversion = \"9.9.9\"\nid = \"from-file\"\n");
  Manager manager = NewManager("1.2.3+abc", path, "from-flag");
  manager.Init();
  Config root = manager.RootKeySpace();
  EXPECT_EQ(root.V("node.version").String().Get(), "1.2.3+abc");  // the file cannot change it
  EXPECT_EQ(root.V("node.id").String().Get(), "from-file");       // the file beats the flag
  EXPECT_EQ(root.V("config.toml").String().Get(), path);
}

TEST_F(ManagerTest, WithoutAFileOnlyDefaultsAndRunTimeKeys) {
  Manager manager = NewManager("1.2.3", "", "");
  manager.Init();
  Config root = manager.RootKeySpace();
  // The empty node id is still registered as a default, so GetE reports it as present with an
  // empty value.
  EXPECT_EQ(root.V("node.id").String().GetE(), (VarValue<std::string>{"", true}));
  EXPECT_EQ(root.V("config.toml").String().GetE(), (VarValue<std::string>{"", true}));
  EXPECT_EQ(root.V("driver.ble.max_connections").Default(5).Int().Get(), 5);
  EXPECT_FALSE(root.V("clients.ota.url").Exists());
}

// The text is the one the uname program prints, as the node's services have always reported it.
TEST_F(ManagerTest, OsVersionIsWhatUnameAPrints) {
  auto uname = RunCommand({"uname", "-a"});
  ASSERT_TRUE(uname.ok() && uname->succeeded());
  std::string path = WriteFile("node.toml", "[node]\nos_version = \"from file\"\n");
  Manager manager = NewManager("v", path, "n");
  manager.Init();  // the file cannot change it
  std::string want = uname->output;
  // The command's output ends with newlines that the stored text does not have, so they are
  // trimmed before comparing.
  want.erase(want.find_last_not_of('\n') + 1);
  EXPECT_EQ(manager.RootKeySpace().V("node.os_version").String().Get(), want);
}

using ManagerDeathTest = ManagerTest;

TEST_F(ManagerDeathTest, MalformedFileIsFatal) {
  std::string path = WriteFile("bad.toml", "[a]\nb = = 1\n");
  EXPECT_EXIT(
      {
        Manager manager = NewManager("v", path, "n");
        manager.Init();
      },
      ::testing::ExitedWithCode(1), "\\[FATAL\\].*cannot load config from toml with error .*bad.toml:2:5: ");
}

TEST_F(ManagerDeathTest, UnreadableFileIsFatal) {
  // The file is never created, so opening it fails.
  std::string path = (dir_ / "missing.toml").string();
  EXPECT_EXIT(
      {
        Manager manager = NewManager("v", path, "n");
        manager.Init();
      },
      ::testing::ExitedWithCode(1), "cannot load config from toml with error open .*missing.toml: No such file");
}

}  // namespace
}  // namespace tyvo::config
