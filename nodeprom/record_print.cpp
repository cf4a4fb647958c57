/*
 * Prints the cached record in two forms; each first loads it through the getters and writes
 * nothing when loading fails.
 */
#include "nodeprom/record_print.h"

#include "nodeprom/text_format.h"
#include "nodeprom/utc_date.h"

namespace tyvo::nodeprom {

int eeprom_print_record(NodeEeprom& eeprom) {
  int64_t assembly_time = 0;
  const int loaded = eeprom_get_assembly_time(eeprom, assembly_time);
  if (loaded != 0) {
    return loaded;
  }
  // Read directly from the cache, which the successful getter above has filled.
  const EepromRecord& record = eeprom.record;
  std::ostream& out = eeprom.env.out;
  // Zero-padded to nine digits, so serial 42 prints as 000000042; the cast matches %lu.
  out << Format("Serial#: %09lu\n", static_cast<unsigned long>(record.serial));
  out << Format("HW revision: %u.%u\n", record.hw_rev_major, record.hw_rev_minor);
  out << Format("Manufacturer (code): %u\n", record.mfr_code);
  out << Format("Assembly line#: %u\n", record.asm_line);
  out << Format("Assembly day: %u (%s)\n", record.asm_day, FormatUtcDate(assembly_time).c_str());
  return 0;
}

int PrintShellAssignments(NodeEeprom& eeprom) {
  uint32_t serial = 0;
  uint8_t major = 0;
  uint8_t minor = 0;
  uint8_t mfr_code = 0;
  uint8_t asm_line = 0;
  uint16_t asm_day = 0;
  // Only the first getter can read the device; once it succeeds, the later ones are served from
  // memory.
  int result = eeprom_get_serial(eeprom, serial);
  if (result == 0) {
    result = eeprom_get_hw_revision(eeprom, major, minor);
  }
  if (result == 0) {
    result = eeprom_get_assembly(eeprom, mfr_code, asm_line, asm_day);
  }
  // Output starts only after every field has been read.
  if (result != 0) {
    return result;
  }
  std::ostream& out = eeprom.env.out;
  out << Format("NODE_SN=%09lu\n", static_cast<unsigned long>(serial));
  out << Format("NODE_HW_REV_MAJOR=%u\n", major);
  out << Format("NODE_HW_REV_MINOR=%u\n", minor);
  out << Format("NODE_MFR_CODE=%u\n", mfr_code);
  out << Format("NODE_ASM_LINE=%u\n", asm_line);
  out << Format("NODE_ASM_DAY=%u\n", asm_day);
  return 0;
}

}  // namespace tyvo::nodeprom
