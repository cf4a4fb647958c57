#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "nodeprom/environment.h"

namespace tyvo::nodeprom {

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;
inline constexpr int kExitNoRecord = 2;
inline constexpr int kExitFieldOrDumpFailed = 3;

// A decimal number as the command line gives it: leading blanks and a sign are allowed,
// reading stops at the first non-digit, text without digits is 0, and a negative number
// becomes a large unsigned one. Values beyond the int range saturate rather than wrap.
uint32_t ParseCommandLineNumber(std::string_view text);

// Runs nodeprom with the given arguments (without the program name); returns the exit status.
int RunNodeprom(std::span<const std::string_view> args, const Environment& env);

}  // namespace tyvo::nodeprom
