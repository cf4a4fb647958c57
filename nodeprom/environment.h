#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace tyvo::nodeprom {

// The I2C calls behind the character-device access path. Each returns a negative errno
// on failure.
class I2cAccess {
 public:
  virtual ~I2cAccess() = default;

  // Opens a character device for reading and writing; returns its descriptor.
  virtual int Open(const std::string& path) = 0;
  // Binds the device address, even where a kernel driver holds it.
  virtual int BindAddress(int fd, int address) = 0;
  // One SMBus read-byte-data transfer; returns the byte at `command`.
  virtual int ReadByteData(int fd, uint8_t command) = 0;
  virtual void Close(int fd) = 0;
};

// Folders holding "i2c-<bus>" and "<bus>-00<address>/eeprom".
struct EepromPaths {
  std::string i2c_device_dir = "/dev";
  std::string sysfs_device_dir = "/sys/bus/i2c/devices";
};

// Everything the reader takes from its surroundings. main() fills it with the real
// devices and the standard streams; tests with a temporary tree, a fake device and buffers.
struct Environment {
  EepromPaths paths;
  I2cAccess& i2c;
  std::ostream& out;
  std::ostream& err;
};

}  // namespace tyvo::nodeprom
