// A fake I2C EEPROM behind the reader's I2C access, for its tests and fuzz target.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>

#include "nodeprom/eeprom_device.h"
#include "nodeprom/environment.h"

namespace tyvo::nodeprom {

// A 1024-byte EEPROM behind one I2C character device, for tests: the device at `path`
// opens, any other path does not exist. Device addresses 0x50 to 0x53 serve the image's
// blocks; the transfer of `failing_byte` (an EEPROM offset) fails.
class FakeI2cEeprom : public I2cAccess {
 public:
  explicit FakeI2cEeprom(std::string path) : path_(std::move(path)) {}

  int Open(const std::string& path) override;
  int BindAddress(int fd, int address) override;
  int ReadByteData(int fd, uint8_t command) override;
  void Close(int fd) override;

  std::array<uint8_t, kEepromSize> image{};
  std::optional<unsigned> failing_byte;
  int opens = 0;

 private:
  std::string path_;
  std::map<int, int> address_of_fd_;  // -1 until bound
  int next_fd_ = 100;
};

}  // namespace tyvo::nodeprom
