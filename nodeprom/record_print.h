#pragma once

#include "nodeprom/node_eeprom.h"

namespace tyvo::nodeprom {

// Prints the record for a person. Returns 0, or the load's error.
int eeprom_print_record(NodeEeprom& eeprom);

// Prints the record as shell variable assignments (NODE_SN=... and so on), for the node's
// scripts. Returns 0, or the error of the first field that cannot be read.
int PrintShellAssignments(NodeEeprom& eeprom);

}  // namespace tyvo::nodeprom
