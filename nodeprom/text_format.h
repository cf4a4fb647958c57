#pragma once

#include <string>

namespace tyvo::nodeprom {

// printf-style formatting into a string; the program's texts are printf formats.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tyvo::nodeprom
