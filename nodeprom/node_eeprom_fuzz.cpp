// Feeds arbitrary EEPROM contents to every output form. The input's first bytes are the
// identity record (the rest of its block follows); four more bytes, when present, choose
// the raw dump's offset and size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "nodeprom/command_line.h"
#include "nodeprom/eeprom_device.h"
#include "nodeprom/eeprom_record.h"
#include "nodeprom/testing/fake_i2c_eeprom.h"

using tyvo::nodeprom::Environment;
using tyvo::nodeprom::FakeI2cEeprom;
using tyvo::nodeprom::kBlockSize;
using tyvo::nodeprom::kRecordSize;

namespace {

int Run(FakeI2cEeprom& i2c, const std::vector<std::string_view>& args, std::string& out) {
  std::ostringstream out_stream;
  std::ostringstream err_stream;
  const int status = tyvo::nodeprom::RunNodeprom(args, Environment{{}, i2c, out_stream, err_stream});
  out = out_stream.str();
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FakeI2cEeprom i2c("/dev/i2c-1");
  std::copy_n(data, std::min<size_t>(size, i2c.image.size() - kBlockSize), i2c.image.begin() + kBlockSize);

  std::string out;
  const int readable = Run(i2c, {}, out);
  if (readable != 0 && readable != 2) __builtin_trap();
  if (readable == 0 && std::count(out.begin(), out.end(), '\n') != 5) __builtin_trap();

  const int shell = Run(i2c, {"--shell"}, out);
  if (shell != readable) __builtin_trap();

  std::string offset = "256";
  std::string length = "16";
  if (size >= kRecordSize + 4) {
    const uint8_t* choice = data + kRecordSize;
    offset = std::to_string(static_cast<int16_t>(choice[0] | choice[1] << 8));
    length = std::to_string(static_cast<int16_t>(choice[2] | choice[3] << 8));
  }
  const int raw = Run(i2c, {"--raw", offset, length}, out);
  if (raw != 0 && raw != 2 && raw != 3) __builtin_trap();
  return 0;
}
