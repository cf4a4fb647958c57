// Link-layer hardware addresses as written in the endpoint list.
#pragma once

#include <string_view>

namespace tyvo::discovery {

// Whether `text` is a 6-, 8- or 20-byte hardware address: pairs of hexadecimal digits separated
// by ":" or by "-" ("C4:7C:8D:6A:00:01"), or groups of four separated by "." ("c47c.8d6a.0001").
bool IsHardwareAddress(std::string_view text);

}  // namespace tyvo::discovery
