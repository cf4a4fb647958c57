// Reads a TOML document into a table of configuration values.
#pragma once

#include <string>
#include <string_view>

#include "agent/config/value.h"
#include "libs/base/error.h"

namespace tyvo::config {

// Parses `text` as TOML whatever the source's name. Table keys come out in lower case; dates and
// times become their TOML text. Errors name the source and the position:
// "<source>:<line>:<column>: <what is wrong>".
Result<Value::Table> ParseToml(std::string_view text, std::string_view source);

// Reads the file at `path` and parses it with ParseToml.
Result<Value::Table> ReadTomlFile(const std::string& path);

}  // namespace tyvo::config
