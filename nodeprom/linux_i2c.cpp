/*
 * Carries out I2cAccess on Linux character devices, turning failed system calls into negative
 * errno values as the interface requires.
 */
#include "nodeprom/linux_i2c.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

extern "C" {
#include <i2c/smbus.h>
}

namespace tyvo::nodeprom {

int LinuxI2c::Open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  // errno is read right after open, before anything can change it.
  return fd < 0 ? -errno : fd;
}

int LinuxI2c::BindAddress(int fd, int address) { return ::ioctl(fd, I2C_SLAVE_FORCE, address) < 0 ? -errno : 0; }

int LinuxI2c::ReadByteData(int fd, uint8_t command) {
  // libi2c gives the byte or a negative errno.
  return i2c_smbus_read_byte_data(fd, command);
}

void LinuxI2c::Close(int fd) { ::close(fd); }

}  // namespace tyvo::nodeprom
