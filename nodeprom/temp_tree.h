#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "nodeprom/environment.h"

namespace tyvo::nodeprom {

// A temporary folder with empty dev/ and sysfs device folders, removed when it goes.
class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  // Paths that point the reader into this tree.
  EepromPaths paths() const;

  // Writes `bytes` as the sysfs EEPROM file of one device address of bus 1.
  void WriteSysfsEeprom(int address, std::span<const uint8_t> bytes) const;
  // Writes the sysfs EEPROM files of all four device addresses from a 1024-byte image.
  void WriteSysfsImage(std::span<const uint8_t> image) const;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace tyvo::nodeprom
