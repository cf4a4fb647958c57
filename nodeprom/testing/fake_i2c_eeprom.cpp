/*
 * Fakes the I2C character device over an in-memory image. Open hands out descriptors from 100
 * upwards, BindAddress records each descriptor's address, and ReadByteData maps address and
 * command to an image offset.
 */
#include "nodeprom/testing/fake_i2c_eeprom.h"

#include <cerrno>

namespace tyvo::nodeprom {

int FakeI2cEeprom::Open(const std::string& path) {
  if (path != path_) {
    return -ENOENT;
  }
  ++opens;
  address_of_fd_[next_fd_] = -1;
  return next_fd_++;
}

int FakeI2cEeprom::BindAddress(int fd, int address) {
  if (!address_of_fd_.contains(fd)) {
    return -EBADF;
  }
  address_of_fd_[fd] = address;
  return 0;
}

int FakeI2cEeprom::ReadByteData(int fd, uint8_t command) {
  const auto found = address_of_fd_.find(fd);
  if (found == address_of_fd_.end()) {
    return -EBADF;
  }
  // An unbound descriptor holds -1, which gives a negative block and ENXIO.
  const int block = found->second - kFirstDeviceAddress;
  if (block < 0 || block >= static_cast<int>(kEepromSize / kBlockSize)) {
    return -ENXIO;  // nothing answers on that address
  }
  // Address 0x51 with command 0x2f reads offset 303.
  const unsigned offset = static_cast<unsigned>(block) * kBlockSize + command;
  if (failing_byte == offset) {
    return -EIO;
  }
  return image[offset];
}

void FakeI2cEeprom::Close(int fd) { address_of_fd_.erase(fd); }

}  // namespace tyvo::nodeprom
