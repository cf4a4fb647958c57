/*
 * Lays out dev/ and sys/bus/i2c/devices under a temporary folder, and writes sysfs EEPROM files
 * where EepromDevice::Open looks for them.
 */
#include "nodeprom/testing/device_tree.h"

#include <fstream>
#include <string>

#include "nodeprom/eeprom_device.h"
#include "nodeprom/text_format.h"

namespace tyvo::nodeprom {

DeviceTree::DeviceTree() {
  const EepromPaths tree = paths();
  std::filesystem::create_directories(tree.i2c_device_dir);
  std::filesystem::create_directories(tree.sysfs_device_dir);
}

EepromPaths DeviceTree::paths() const {
  return EepromPaths{.i2c_device_dir = (root() / "dev").string(),
                     .sysfs_device_dir = (root() / "sys/bus/i2c/devices").string()};
}

void DeviceTree::WriteSysfsEeprom(int address, std::span<const uint8_t> bytes) const {
  // Uses the same folder name that Open builds: address 0x51 gives 1-0051.
  const std::filesystem::path folder =
      std::filesystem::path(paths().sysfs_device_dir) / Format("%d-00%02x", kEepromBus, address);
  std::filesystem::create_directories(folder);
  // trunc replaces any earlier contents, so a shorter write leaves a shorter file.
  std::ofstream file(folder / "eeprom", std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void DeviceTree::WriteSysfsImage(std::span<const uint8_t> image) const {
  for (unsigned block = 0; block < kEepromSize / kBlockSize; ++block) {
    // Block 2 goes to address 0x52 with image bytes 512 to 767; the image must hold 1024 bytes.
    WriteSysfsEeprom(kFirstDeviceAddress + static_cast<int>(block), image.subspan(block * kBlockSize, kBlockSize));
  }
}

}  // namespace tyvo::nodeprom
