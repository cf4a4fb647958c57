// Endpoint folders made for a test in a temporary folder, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testing/temp_folder/temp_folder.h"

namespace tyvo::acquisition::fs {

// A temporary folder whose path is a string, with helpers that fill it.
class TempFolder {
 public:
  const std::string& path() const { return path_; }

  // Writes `content` to `relative`, making its folders.
  std::string Write(const std::string& relative, const std::string& content) const {
    std::filesystem::path file = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
  }
  std::string Folder(const std::string& relative) const {
    std::filesystem::create_directories(std::filesystem::path(path_) / relative);
    return path_ + "/" + relative;
  }

 private:
  tyvo::testing::TempFolder folder_{"fs_test_"};
  std::string path_ = folder_.string();
};

}  // namespace tyvo::acquisition::fs
