// Texts placed into a URL path segment or query value.
#pragma once

#include <string>
#include <string_view>

#include "libs/base/error.h"

namespace tyvo::http {

// Percent-encodes every byte except the unreserved ones (letters, digits, "-", ".", "_", "~"),
// so a text can never add a path segment, a query or a fragment to the URL it is put into.
std::string EscapeUrlText(std::string_view text);

// `text` escaped as one path segment of a URL. Escaping leaves "." and ".." as they are, and
// libcurl (as any URL resolver) removes them, ".." with the segment before it, so that the
// request would go to another path: they are refused with the error
// `invalid <what> "..": a URL path segment cannot be "." or ".."`. An empty text gives an
// empty segment.
Result<std::string> EscapePathSegment(std::string_view what, std::string_view text);

}  // namespace tyvo::http
