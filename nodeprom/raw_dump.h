#pragma once

#include <cstdint>

#include "nodeprom/environment.h"

namespace tyvo::nodeprom {

// Prints the EEPROM bytes offset to offset + size - 1 as rows of 16 (hex and characters),
// each row labelled with its EEPROM offset. The range must lie within one 256-byte block.
// Returns 0, or a negative number after writing the reason to the error stream.
int eeprom_dump_raw(const Environment& env, uint32_t offset, uint32_t size);

}  // namespace tyvo::nodeprom
