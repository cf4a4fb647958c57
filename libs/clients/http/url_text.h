// Texts placed into a URL path segment or query value.
#pragma once

#include <string>
#include <string_view>

namespace tyvo::http {

// Percent-encodes every byte except the unreserved ones (letters, digits, "-", ".", "_", "~"),
// so a text can never add a path segment, a query or a fragment to the URL it is put into.
std::string EscapeUrlText(std::string_view text);

}  // namespace tyvo::http
