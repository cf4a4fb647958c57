#pragma once

#include <cstdint>
#include <string>

namespace tyvo::nodeprom {

// The UTC date of a time in seconds since 1970, as "05 Mar, 2019 UTC". Month names come
// from a fixed English table, so the locale never changes the text.
std::string FormatUtcDate(int64_t seconds_since_epoch);

}  // namespace tyvo::nodeprom
