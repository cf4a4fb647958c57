#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "nodeprom/environment.h"

namespace tyvo::nodeprom {

// The EEPROM is 1024 bytes on one bus; device address 0x50 + n answers for bytes
// 256·n to 256·n + 255, each addressed within its block by one byte.
inline constexpr int kEepromBus = 1;
inline constexpr int kFirstDeviceAddress = 0x50;
inline constexpr int kRecordDeviceAddress = 0x51;
inline constexpr unsigned kBlockSize = 256;
inline constexpr unsigned kEepromSize = 1024;

// An image of one device address's block.
using Block = std::array<uint8_t, kBlockSize>;

// The access handle to one device address. It opens its device at the first read, through
// the I2C character device or else the sysfs EEPROM file, and keeps it open while it lives.
class EepromDevice {
 public:
  EepromDevice(const Environment& env, int bus, int address);
  ~EepromDevice();
  EepromDevice(const EepromDevice&) = delete;
  EepromDevice& operator=(const EepromDevice&) = delete;

  // Reads the block's bytes start to start + count - 1 into the same positions of `block`.
  // Returns the number of bytes moved (the sysfs file can give fewer than asked, and
  // the rest of the block stays as it was), or a negative number when no access path
  // opens or a transfer fails.
  int Read(Block& block, unsigned start, unsigned count);

 private:
  enum class AccessPath { kUnopened, kI2cDevice, kSysfsFile };

  int Open();
  int ReadI2c(Block& block, unsigned start, unsigned count);
  int ReadSysfs(Block& block, unsigned start, unsigned count);

  const Environment& env_;
  const int bus_;
  const int address_;
  AccessPath path_ = AccessPath::kUnopened;
  int fd_ = -1;
};

}  // namespace tyvo::nodeprom
