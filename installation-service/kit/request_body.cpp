// Reading a request's body from its connection, never past the cap: the server's own reading, so
// that a chunked body is bounded as its sizes arrive and "100 Continue" goes out only when the
// body is wanted.
#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "installation-service/kit/chunked_body.h"
#include "installation-service/kit/deadline_stream.h"

namespace tyvo::kit {

namespace {

// The only transfer coding a request may use (cpp-httplib trims the value).
bool IsChunked(const std::string& coding) { return ::strcasecmp(coding.c_str(), "chunked") == 0; }

BodyOutcome ReadChunked(DeadlineStream& stream, std::size_t cap, std::string& body) {
  ChunkedBody decoder(cap);
  char buffer[4096];
  for (;;) {
    ssize_t n = stream.read(buffer, sizeof buffer);
    if (n <= 0) return BodyOutcome::kCut;
    switch (decoder.Feed(std::string_view(buffer, static_cast<std::size_t>(n)), body)) {
      case ChunkedBody::State::kMore: break;
      case ChunkedBody::State::kDone: return BodyOutcome::kWhole;
      case ChunkedBody::State::kTooLong: return BodyOutcome::kTooLong;
      case ChunkedBody::State::kInvalid: return BodyOutcome::kInvalid;
    }
  }
}

}  // namespace

BodyOutcome ReadRequestBody(DeadlineStream& stream, const httplib::Request& request, std::size_t cap,
                            std::string& body) {
  body.clear();
  if (request.has_header("Transfer-Encoding")) {
    if (!IsChunked(request.get_header_value("Transfer-Encoding"))) return BodyOutcome::kInvalid;
    stream.Continue();
    return ReadChunked(stream, cap, body);
  }
  // A request with neither a length nor a transfer coding has no body.
  if (!request.has_header("Content-Length")) return BodyOutcome::kWhole;
  const std::string text = request.get_header_value("Content-Length");
  if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) {
    return BodyOutcome::kInvalid;
  }
  const std::uint64_t length = std::stoull(text);
  if (length > cap) return BodyOutcome::kTooLong;
  if (length == 0) return BodyOutcome::kWhole;
  stream.Continue();
  body.reserve(static_cast<std::size_t>(length));
  char buffer[4096];
  while (body.size() < length) {
    ssize_t n = stream.read(buffer, std::min<std::size_t>(sizeof buffer, length - body.size()));
    if (n <= 0) return BodyOutcome::kCut;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  return BodyOutcome::kWhole;
}

}  // namespace tyvo::kit
