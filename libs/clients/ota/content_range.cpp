/*
 * Parses a Content-Range header into an inclusive first and last byte and an optional total, and
 * refuses anything outside the three accepted forms.
 */
#include "libs/clients/ota/content_range.h"

#include <charconv>

namespace tyvo::ota {

namespace {

std::optional<std::int64_t> ReadNumber(std::string_view text) {
  // Eighteen digits always fit std::int64_t, so no overflow can occur. A sign is refused as well:
  // "-1" parses but is negative.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

}  // namespace

std::optional<ContentRange> ParseContentRange(std::string_view header) {
  constexpr std::string_view kUnit = "bytes ";
  if (header.substr(0, kUnit.size()) != kUnit) return std::nullopt;
  std::string_view rest = header.substr(kUnit.size());
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view range = rest.substr(0, slash);
  std::string_view length = rest.substr(slash + 1);

  ContentRange parsed;
  if (length != "*") {
    parsed.total = ReadNumber(length);
    if (!parsed.total) return std::nullopt;
  }
  if (range == "*") return parsed.total ? std::optional(parsed) : std::nullopt;
  std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  parsed.first = ReadNumber(range.substr(0, dash));
  parsed.last = ReadNumber(range.substr(dash + 1));
  if (!parsed.first || !parsed.last || *parsed.last < *parsed.first) return std::nullopt;
  // The last byte must lie inside the total: "bytes 0-10/10" fails because 10 >= 10.
  if (parsed.total && *parsed.last >= *parsed.total) return std::nullopt;
  return parsed;
}

}  // namespace tyvo::ota
