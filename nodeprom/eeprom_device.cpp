/*
 * Reads bytes of one 256-byte EEPROM block for one bus and device address. Read checks the range,
 * opens an access path on its first call, then hands off to ReadI2c or ReadSysfs according to
 * path_. Open sets fd_ and path_ together, and the destructor frees them. When both paths fail,
 * each failure goes to the error stream and path_ stays kUnopened, so the next Read tries both
 * again.
 */
#include "nodeprom/eeprom_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "nodeprom/text_format.h"

namespace tyvo::nodeprom {

namespace {

// `error` is a positive errno, printed negated, so ENOENT shows as (-2); only a missing path gets
// the hint line.
void ReportAccessFailure(std::ostream& err, const std::string& path, int error, const char* missing_hint) {
  err << Format("Error, %s access failed: %s (%d)\n", path.c_str(), std::strerror(error), -error);
  if (error == ENOENT) {
    err << missing_hint << "\n";
  }
}

}  // namespace

EepromDevice::EepromDevice(const Environment& env, int bus, int address) : env_(env), bus_(bus), address_(address) {}

EepromDevice::~EepromDevice() {
  // Only the path that opened owns fd_; an unopened device has nothing to close.
  if (path_ == AccessPath::kI2cDevice) {
    env_.i2c.Close(fd_);
  } else if (path_ == AccessPath::kSysfsFile) {
    ::close(fd_);
  }
}

int EepromDevice::Read(Block& block, unsigned start, unsigned count) {
  // No unsigned sum can wrap here, since start is at most 256 before the subtraction: with start
  // 0xf0, count 16 passes and count 17 fails.
  if (start > kBlockSize || count > kBlockSize - start) {
    return -EINVAL;
  }
  if (path_ == AccessPath::kUnopened) {
    const int opened = Open();
    if (opened < 0) {
      return opened;
    }
  }
  return path_ == AccessPath::kI2cDevice ? ReadI2c(block, start, count) : ReadSysfs(block, start, count);
}

// The character device comes first; the sysfs file serves where i2c-dev is missing or
// the address cannot be bound.
int EepromDevice::Open() {
  const std::string i2c_path = Format("%s/i2c-%d", env_.paths.i2c_device_dir.c_str(), bus_);
  int fd = env_.i2c.Open(i2c_path);
  // Kept positive so it can still be reported after the sysfs attempt.
  int i2c_error = fd < 0 ? -fd : 0;
  if (fd >= 0) {
    const int bound = env_.i2c.BindAddress(fd, address_);
    if (bound < 0) {
      env_.i2c.Close(fd);
      fd = -1;
      i2c_error = -bound;
    }
  }
  if (fd >= 0) {
    path_ = AccessPath::kI2cDevice;
    fd_ = fd;
    return 0;
  }

  const std::string sysfs_path = Format("%s/%d-00%02x/eeprom", env_.paths.sysfs_device_dir.c_str(), bus_, address_);
  fd = ::open(sysfs_path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    path_ = AccessPath::kSysfsFile;
    fd_ = fd;
    return 0;
  }
  // Taken at once, before any stream write can change errno.
  const int sysfs_error = errno;

  ReportAccessFailure(env_.err, i2c_path, i2c_error, "Is i2c-dev driver loaded?");
  ReportAccessFailure(env_.err, sysfs_path, sysfs_error, "Is EEPROM driver loaded?");
  env_.err << "Neither EEPROM driver nor i2c device interface is available\n";
  return -1;
}

int EepromDevice::ReadI2c(Block& block, unsigned start, unsigned count) {
  for (unsigned at = start; at < start + count; ++at) {
    const int value = env_.i2c.ReadByteData(fd_, static_cast<uint8_t>(at));
    if (value < 0) {
      return -1;
    }
    block[at] = static_cast<uint8_t>(value);
  }
  return static_cast<int>(count);
}

// One read, not repeated: a short read leaves the bytes not read as they were.
int EepromDevice::ReadSysfs(Block& block, unsigned start, unsigned count) {
  const ssize_t got = ::pread(fd_, block.data() + start, count, start);
  if (got < 0) {
    return -errno;
  }
  return static_cast<int>(got);
}

}  // namespace tyvo::nodeprom
