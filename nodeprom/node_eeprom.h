#pragma once

#include <cstdint>

#include "nodeprom/eeprom_record.h"
#include "nodeprom/environment.h"

namespace tyvo::nodeprom {

// The node's identity record: read from the EEPROM at the first need, then served from
// memory.
struct NodeEeprom {
  explicit NodeEeprom(const Environment& environment) : env(environment) {}

  const Environment& env;
  EepromRecord record{};
  bool loaded = false;
};

// Loads the record unless it is loaded. Returns 0, or a negative number after writing the
// reason to the error stream: the read's result, or -EOPNOTSUPP for an unknown version.
int eeprom_record_load(NodeEeprom& eeprom);

// Each loads the record first when needed and fails with the load's error.
int eeprom_get_serial(NodeEeprom& eeprom, uint32_t& serial);
int eeprom_get_hw_revision(NodeEeprom& eeprom, uint8_t& major, uint8_t& minor);
int eeprom_get_assembly(NodeEeprom& eeprom, uint8_t& mfr_code, uint8_t& asm_line, uint16_t& asm_day);
// Seconds since 1970 of the assembly day's midnight UTC.
int eeprom_get_assembly_time(NodeEeprom& eeprom, int64_t& seconds);

}  // namespace tyvo::nodeprom
