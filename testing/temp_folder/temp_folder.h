// Temporary folders for tests: each one new and private to its test, under the system's
// temporary folder, and removed with everything in it when the test is done with it.
#pragma once

#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

namespace tyvo::testing {

// Makes a new empty folder named `prefix` and six random characters (mode 0700) and returns
// its path; the caller removes it. For folders that outlive one object, such as a test
// suite's. Throws std::system_error when the folder cannot be made.
inline std::string MakeTempFolder(std::string_view prefix) {
  std::string name = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(name.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp " + name);
  return name;
}

// A folder made by MakeTempFolder and removed, with everything in it, when this goes away.
// The prefix names the folder, so one left by a crashed test says which test made it.
class TempFolder {
 public:
  explicit TempFolder(std::string_view prefix = "tyvo_test_") : path_(MakeTempFolder(prefix)) {}
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string string() const { return path_.string(); }
  // The path of `name` inside the folder.
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

  // Writes `content` to the file `relative` inside the folder, making its folders; returns its path.
  std::string Write(std::string_view relative, std::string_view content) const {
    const std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    return file.string();
  }
  // Makes the folder `relative` inside the folder, with its parents; returns its path.
  std::string Folder(std::string_view relative) const {
    std::filesystem::create_directories(path_ / relative);
    return (path_ / relative).string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tyvo::testing
