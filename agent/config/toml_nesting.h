// A cheap look at the nesting of a TOML text before the TOML library parses it: the library
// walks tables recursively, and a table header or dotted key with a hundred thousand parts
// exhausts the stack before any check on the parsed tree could run.
#pragma once

#include <string_view>

#include "libs/base/error.h"

namespace tyvo::config {

// Refuses a text in which a table header, a dotted key or nested inline tables and arrays
// reach deeper than `max_depth` levels: "<source>: values nested deeper than <n> levels". Parts
// are counted from the text alone (strings and comments skipped), so the count never falls
// short of the depth the library would build; it may only be a little above it.
Error CheckTomlNesting(std::string_view text, std::string_view source, int max_depth);

}  // namespace tyvo::config
