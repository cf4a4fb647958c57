// Reading a request's line and header fields from the bytes its client sent, strictly, so that the
// server alone decides how the request is framed: field values are kept exactly as sent, and a head
// that two readers could take two ways (two lengths, a transfer coding that does not end in
// chunked, a coding beside a length or on HTTP/1.0, whitespace before a colon, a folded or
// LF-ended line) is refused.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libs/base/error.h"

namespace tyvo::kit {

struct HeaderField {
  std::string name;
  std::string value;  // as sent, without the whitespace around it
};

// How the request's body is delimited.
struct BodyFraming {
  enum class Kind {
    kNone,           // neither a length nor a transfer coding: no body
    kLength,         // Content-Length
    kChunked,        // Transfer-Encoding: chunked
    kUnknownCoding,  // other codings before the final chunked, which the server does not decode
  };
  Kind kind = Kind::kNone;
  std::uint64_t length = 0;  // kLength: the declared length (a longer one reads as the largest value)
};

struct RequestHead {
  std::string method;
  std::string target;
  std::string version;              // "HTTP/1.0" or "HTTP/1.1"
  std::vector<HeaderField> fields;  // in the order sent
  BodyFraming framing;
};

// Whether two field names (or codings) are the same, ASCII letters compared without case.
bool SameName(std::string_view a, std::string_view b);

// Reads `head`: the request line and header fields, each line ended by CRLF, up to and including
// the empty line that ends them. Refuses a head that is malformed or whose framing is ambiguous.
Result<RequestHead> ParseRequestHead(std::string_view head);

// The head as its request line, its fields ("name:value") and the empty line, each ended by CRLF:
// never longer than the head it was read from.
std::string WriteRequestHead(const RequestHead& head);

}  // namespace tyvo::kit
