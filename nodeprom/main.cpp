// nodeprom: prints the node's identity record from its I2C EEPROM, readable, as shell
// variable assignments, or as a raw hex dump of a stretch of the EEPROM.
#include <iostream>
#include <string_view>
#include <vector>

#include "nodeprom/command_line.h"
#include "nodeprom/linux_i2c.h"

int main(int argc, char** argv) {
  tyvo::nodeprom::LinuxI2c i2c;
  const tyvo::nodeprom::Environment env{{}, i2c, std::cout, std::cerr};
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  return tyvo::nodeprom::RunNodeprom(args, env);
}
