// Reading a request's body from its connection, never past the cap: the server's own reading, so
// that a chunked body is bounded as its sizes arrive and "100 Continue" goes out only when the
// body is wanted.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "installation-service/kit/chunked_body.h"
#include "installation-service/kit/deadline_stream.h"
#include "installation-service/kit/request_head.h"

namespace tyvo::kit {

namespace {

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

BodyOutcome ReadRequestBody(DeadlineStream& stream, const BodyFraming& framing, std::size_t cap, std::string& body) {
  body.clear();
  switch (framing.kind) {
    case BodyFraming::Kind::kNone: return BodyOutcome::kWhole;
    case BodyFraming::Kind::kUnknownCoding: return BodyOutcome::kInvalid;
    case BodyFraming::Kind::kChunked: stream.Continue(); return ReadChunked(stream, cap, body);
    case BodyFraming::Kind::kLength: break;
  }
  if (framing.length > cap) return BodyOutcome::kTooLong;
  if (framing.length == 0) return BodyOutcome::kWhole;
  stream.Continue();
  body.reserve(static_cast<std::size_t>(framing.length));
  char buffer[4096];
  while (body.size() < framing.length) {
    ssize_t n = stream.read(buffer, std::min<std::size_t>(sizeof buffer, framing.length - body.size()));
    if (n <= 0) return BodyOutcome::kCut;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  return BodyOutcome::kWhole;
}

}  // namespace tyvo::kit
