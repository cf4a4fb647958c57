#pragma once

#include "nodeprom/environment.h"

namespace tyvo::nodeprom {

// The real I2C character devices: open(2), the I2C_SLAVE_FORCE request and libi2c's
// SMBus byte-data read.
class LinuxI2c : public I2cAccess {
 public:
  int Open(const std::string& path) override;
  int BindAddress(int fd, int address) override;
  int ReadByteData(int fd, uint8_t command) override;
  void Close(int fd) override;
};

}  // namespace tyvo::nodeprom
