/*
 * Tests EepromDevice against two backends. One is FakeI2cEeprom serving the character device; the
 * other is a DeviceTree with the real LinuxI2c, whose empty dev folder makes the open fail with
 * ENOENT and sends reads to the sysfs files. Each test checks which block bytes change, what Read
 * returns and what reaches the error stream.
 */
#include "nodeprom/eeprom_device.h"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>
#include <sstream>
#include <vector>

#include "nodeprom/linux_i2c.h"
#include "nodeprom/testing/device_tree.h"
#include "nodeprom/testing/fake_i2c_eeprom.h"

namespace tyvo::nodeprom {
namespace {

// Every byte of the image differs from its neighbours, so a misplaced byte shows.
std::array<uint8_t, kEepromSize> CountingImage() {
  std::array<uint8_t, kEepromSize> image{};
  for (unsigned i = 0; i < kEepromSize; ++i) {
    // Neighbours within a block differ by 7, and the i / 256 term shifts each block, so byte 256
    // is 1 while byte 0 is 0.
    image[i] = static_cast<uint8_t>(i * 7 + i / kBlockSize);
  }
  return image;
}

class EepromDeviceTest : public ::testing::Test {
 protected:
  // The Environment holds references, so `i2c` and the streams must outlive any device built from
  // it.
  Environment EnvWith(I2cAccess& i2c) { return Environment{tree_.paths(), i2c, out_, err_}; }
  std::string I2cPath() const { return tree_.paths().i2c_device_dir + "/i2c-1"; }
  std::string SysfsPath(const char* device) const { return tree_.paths().sysfs_device_dir + "/" + device + "/eeprom"; }

  DeviceTree tree_;
  std::ostringstream out_;
  std::ostringstream err_;
  const std::array<uint8_t, kEepromSize> image_ = CountingImage();
};

TEST_F(EepromDeviceTest, I2cReadFillsTheSamePositionsOfTheBlockAndOpensOnce) {
  FakeI2cEeprom i2c(I2cPath());
  i2c.image = image_;
  const Environment env = EnvWith(i2c);
  EepromDevice device(env, kEepromBus, 0x52);
  Block block{};

  ASSERT_EQ(device.Read(block, 0x20, 16), 16);
  ASSERT_EQ(device.Read(block, 0xf0, 16), 16);

  // Address 0x52 serves the third block, hence image_ offset 2 * 256; bytes outside both ranges
  // keep the zeros the block began with.
  for (unsigned i = 0; i < kBlockSize; ++i) {
    const bool asked = (i >= 0x20 && i < 0x30) || i >= 0xf0;
    EXPECT_EQ(block[i], asked ? image_[2 * kBlockSize + i] : 0) << "at " << i;
  }
  // The second Read reuses the descriptor opened by the first.
  EXPECT_EQ(i2c.opens, 1);
  EXPECT_EQ(err_.str(), "");
}

TEST_F(EepromDeviceTest, OneFailedI2cTransferFailsTheWholeRead) {
  FakeI2cEeprom i2c(I2cPath());
  // Address 0x51 is block 1, so its offset 0x2f is EEPROM offset 256 + 0x2f.
  i2c.failing_byte = kBlockSize + 0x2f;  // last byte asked for
  const Environment env = EnvWith(i2c);
  EepromDevice device(env, kEepromBus, kRecordDeviceAddress);
  Block block{};

  EXPECT_LT(device.Read(block, 0x20, 16), 0);
}

TEST_F(EepromDeviceTest, SysfsFileServesWhenTheCharacterDeviceIsMissing) {
  tree_.WriteSysfsImage(image_);
  // The tree's dev folder is empty, so opening i2c-1 fails with ENOENT and Open falls back.
  LinuxI2c i2c;
  const Environment env = EnvWith(i2c);
  EepromDevice device(env, kEepromBus, 0x53);
  Block block{};

  ASSERT_EQ(device.Read(block, 0x40, 32), 32);

  // Bytes just before and after the asked range stay zero.
  EXPECT_EQ(block[0x3f], 0);
  for (unsigned i = 0x40; i < 0x60; ++i) {
    EXPECT_EQ(block[i], image_[3 * kBlockSize + i]) << "at " << i;
  }
  EXPECT_EQ(block[0x60], 0);
  // A failed first path is reported only when the second also fails.
  EXPECT_EQ(err_.str(), "");
}

// A plain file is no I2C adapter: binding the address fails and the sysfs file serves.
TEST_F(EepromDeviceTest, SysfsFileServesWhenTheAddressCannotBeBound) {
  // Opening the plain file succeeds, but the I2C_SLAVE_FORCE request on it fails, so the
  // descriptor is closed.
  std::ofstream(I2cPath()) << "not an adapter";
  tree_.WriteSysfsImage(image_);
  LinuxI2c i2c;
  const Environment env = EnvWith(i2c);
  EepromDevice device(env, kEepromBus, kRecordDeviceAddress);
  Block block{};

  ASSERT_EQ(device.Read(block, 0, 16), 16);
  EXPECT_EQ(block[15], image_[kBlockSize + 15]);
}

TEST_F(EepromDeviceTest, ShortSysfsReadGivesTheBytesItGotAndLeavesTheRest) {
  const std::vector<uint8_t> ten_bytes(10, 0x51);
  // The file holds only ten bytes, so the single pread stops there.
  tree_.WriteSysfsEeprom(kRecordDeviceAddress, ten_bytes);
  LinuxI2c i2c;
  const Environment env = EnvWith(i2c);
  EepromDevice device(env, kEepromBus, kRecordDeviceAddress);
  Block block{};

  EXPECT_EQ(device.Read(block, 0, 16), 10);
  EXPECT_EQ(block[9], 0x51);
  EXPECT_EQ(block[10], 0);
}

TEST_F(EepromDeviceTest, MissingPathsAreReportedWithDriverHints) {
  LinuxI2c i2c;
  const Environment env = EnvWith(i2c);
  EepromDevice device(env, kEepromBus, kRecordDeviceAddress);
  Block block{};

  EXPECT_EQ(device.Read(block, 0, 16), -1);

  // Both paths fail with ENOENT, so each report carries its hint.
  EXPECT_EQ(err_.str(), "Error, " + I2cPath() +
                            " access failed: No such file or directory (-2)\n"
                            "Is i2c-dev driver loaded?\n"
                            "Error, " +
                            SysfsPath("1-0051") +
                            " access failed: No such file or directory (-2)\n"
                            "Is EEPROM driver loaded?\n"
                            "Neither EEPROM driver nor i2c device interface is available\n");
}

// The hints are for missing drivers only; other errors stand alone.
TEST_F(EepromDeviceTest, OtherAccessErrorsAreReportedWithoutHints) {
  std::ofstream(I2cPath()) << "not an adapter";
  // Opening a folder for reading and writing fails with EISDIR, and the ioctl on a plain file
  // fails with ENOTTY; neither is ENOENT, so no hint follows.
  std::filesystem::create_directories(SysfsPath("1-0050"));  // a folder where the file belongs
  LinuxI2c i2c;
  const Environment env = EnvWith(i2c);
  EepromDevice device(env, kEepromBus, kFirstDeviceAddress);
  Block block{};

  EXPECT_EQ(device.Read(block, 0, 16), -1);

  EXPECT_EQ(err_.str(), "Error, " + I2cPath() +
                            " access failed: Inappropriate ioctl for device (-25)\n"
                            "Error, " +
                            SysfsPath("1-0050") +
                            " access failed: Is a directory (-21)\n"
                            "Neither EEPROM driver nor i2c device interface is available\n");
}

}  // namespace
}  // namespace tyvo::nodeprom
