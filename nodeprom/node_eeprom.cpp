/*
 * Keeps the identity record in a NodeEeprom. eeprom_record_load reads the first 16 bytes of the
 * 0x51 block once, decodes them and caches the result. Each getter loads first and copies fields
 * out only when the load returned 0.
 */
#include "nodeprom/node_eeprom.h"

#include <cerrno>

#include "nodeprom/eeprom_device.h"

namespace tyvo::nodeprom {

int eeprom_record_load(NodeEeprom& eeprom) {
  if (eeprom.loaded) {
    return 0;
  }
  EepromDevice device(eeprom.env, kEepromBus, kRecordDeviceAddress);
  Block block{};
  const int read = device.Read(block, 0, kRecordSize);
  // A failed read leaves loaded false, so the next call reads the device again.
  if (read < 0) {
    eeprom.env.err << "EEPROM read error.\n";
    return read;
  }
  const DecodedRecord decoded = DecodeRecord(std::span<const uint8_t, kRecordSize>(block.data(), kRecordSize));
  if (decoded.status == RecordStatus::kUnsupportedVersion) {
    // Kept without a line feed: the exact text is part of the program's output.
    eeprom.env.err << "Unsupported EEPROM record version. Please upgrade the EEPROM utility.";
    return -EOPNOTSUPP;
  }
  // A foreign magic still reaches this point, storing the default record as loaded.
  eeprom.record = decoded.record;
  eeprom.loaded = true;
  return 0;
}

int eeprom_get_serial(NodeEeprom& eeprom, uint32_t& serial) {
  const int loaded = eeprom_record_load(eeprom);
  // On failure the output argument keeps the caller's value.
  if (loaded == 0) {
    serial = eeprom.record.serial;
  }
  return loaded;
}

int eeprom_get_hw_revision(NodeEeprom& eeprom, uint8_t& major, uint8_t& minor) {
  const int loaded = eeprom_record_load(eeprom);
  if (loaded == 0) {
    major = eeprom.record.hw_rev_major;
    minor = eeprom.record.hw_rev_minor;
  }
  return loaded;
}

int eeprom_get_assembly(NodeEeprom& eeprom, uint8_t& mfr_code, uint8_t& asm_line, uint16_t& asm_day) {
  const int loaded = eeprom_record_load(eeprom);
  if (loaded == 0) {
    mfr_code = eeprom.record.mfr_code;
    asm_line = eeprom.record.asm_line;
    asm_day = eeprom.record.asm_day;
  }
  return loaded;
}

int eeprom_get_assembly_time(NodeEeprom& eeprom, int64_t& seconds) {
  const int loaded = eeprom_record_load(eeprom);
  if (loaded == 0) {
    seconds = AssemblyTime(eeprom.record.asm_day);
  }
  return loaded;
}

}  // namespace tyvo::nodeprom
