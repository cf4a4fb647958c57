// The "Content-Range" header of a byte-range answer: "bytes 100-199/200", "bytes 100-199/*"
// or, with a 416 answer, "bytes */200".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tyvo::ota {

struct ContentRange {
  std::optional<std::int64_t> first;  // with last: the bytes carried, both inclusive
  std::optional<std::int64_t> last;
  std::optional<std::int64_t> total;  // the whole length, when the server knows it
};

// None for a header of another form.
std::optional<ContentRange> ParseContentRange(std::string_view header);

}  // namespace tyvo::ota
