// Reads a TOML document into a table of configuration values.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "agent/config/value.h"
#include "libs/base/error.h"

namespace tyvo::config {

// Configuration files are a few kilobytes; a longer text (or a device that never ends) is refused.
inline constexpr std::size_t kMaxTomlBytes = 1 << 20;

// Parses `text` as TOML whatever the source's name. Tables nested deeper than 64 levels are
// refused before the TOML library sees the text. Table keys come out in lower case; dates and
// times become their TOML text. Errors name the source and the position:
// "<source>:<line>:<column>: <what is wrong>".
Result<Value::Table> ParseToml(std::string_view text, std::string_view source);

// Reads the file at `path` and parses it with ParseToml.
Result<Value::Table> ReadTomlFile(const std::string& path);

}  // namespace tyvo::config
