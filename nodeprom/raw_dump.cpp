#include "nodeprom/raw_dump.h"

#include <cerrno>

#include "nodeprom/eeprom_device.h"
#include "nodeprom/text_format.h"

namespace tyvo::nodeprom {

namespace {

constexpr unsigned kRowSize = 16;

// The range is taken without wrap-around: a size that is really a negative number never
// folds back into the block.
bool InOneBlock(uint32_t offset, uint32_t size) {
  const int64_t block_start = offset / kBlockSize * kBlockSize;
  const int64_t last = static_cast<int64_t>(offset) + size - 1;
  return last >= block_start && last < block_start + kBlockSize;
}

char Printable(uint8_t byte) {
  if (byte == 0x00 || byte == 0xff) {
    return '.';
  }
  if (byte < 0x20 || byte > 0x7e) {
    return '?';
  }
  return static_cast<char>(byte);
}

void PrintRow(std::ostream& out, unsigned label, const uint8_t* bytes) {
  std::string row = Format("%03x: ", label);
  for (unsigned i = 0; i < kRowSize; ++i) {
    row += Format("%02x ", bytes[i]);
  }
  row += "    ";
  for (unsigned i = 0; i < kRowSize; ++i) {
    row += Printable(bytes[i]);
  }
  row += '\n';
  out << row;
}

}  // namespace

int eeprom_dump_raw(const Environment& env, uint32_t offset, uint32_t size) {
  if (offset >= kEepromSize) {
    env.err << "Invalid EEPROM read offset\n";
    return -EINVAL;
  }
  if (!InOneBlock(offset, size)) {
    env.err << "Invalid EEPROM read size\n";
    return -EINVAL;
  }
  EepromDevice device(env, kEepromBus, kFirstDeviceAddress + static_cast<int>(offset / kBlockSize));

  // The rows begin at the one holding the first requested byte and their number follows the
  // size alone: an unaligned range can end beyond the last row printed.
  const unsigned start = offset % kBlockSize / kRowSize * kRowSize;
  const unsigned count = (size + kRowSize - 1) / kRowSize * kRowSize;
  Block block{};
  const int read = device.Read(block, start, count);
  if (read < 0) {
    env.err << "EEPROM read error.\n";
    return read;
  }

  env.out << "      0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f     0123456789abcdef\n";
  const unsigned first_label = offset / kRowSize * kRowSize;
  for (unsigned at = start; at < start + count; at += kRowSize) {
    PrintRow(env.out, first_label + (at - start), block.data() + at);
  }
  return 0;
}

}  // namespace tyvo::nodeprom
