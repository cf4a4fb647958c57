// The folders the reader looks into, made for a test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "nodeprom/environment.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::nodeprom {

// A device tree in a temporary folder: empty dev/ and sysfs device folders, removed when it goes.
class DeviceTree {
 public:
  DeviceTree();

  // Paths that point the reader into this tree.
  EepromPaths paths() const;

  // Writes `bytes` as the sysfs EEPROM file of one device address of bus 1.
  void WriteSysfsEeprom(int address, std::span<const uint8_t> bytes) const;
  // Writes the sysfs EEPROM files of all four device addresses from a 1024-byte image.
  void WriteSysfsImage(std::span<const uint8_t> image) const;

  const std::filesystem::path& root() const { return folder_.path(); }

 private:
  tyvo::testing::TempFolder folder_{"nodeprom-"};
};

}  // namespace tyvo::nodeprom
