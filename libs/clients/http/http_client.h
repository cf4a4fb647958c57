// The one HTTP client of the node software, over libcurl.
//
// TLS peer and host verification are always on; a CA file may replace the system's list.
// Redirects are not followed and only http and https are spoken.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/base/error.h"

namespace tyvo::http {

// One request or answer header.
struct Header {
  std::string name;
  std::string value;

  friend bool operator==(const Header&, const Header&) = default;
};
using Headers = std::vector<Header>;

// The cloud services answer with small JSON documents; a longer answer is refused before it
// costs memory. Larger bodies (packages) go to a BodySink and set their own bound.
inline constexpr std::size_t kMaxAnswerBytes = std::size_t{1} << 20;

struct Response;
// Takes each piece of the body as it arrives, with the status and headers already known. An
// error ends the transfer and is what Send returns.
using BodySink = std::function<Error(const Response& so_far, std::string_view bytes)>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers{};
  std::string body{};
  std::chrono::milliseconds timeout{30000};          // the whole exchange, connect included
  std::string ca_file{};                             // empty: the system's CA list
  std::size_t max_response_bytes = kMaxAnswerBytes;  // a longer body fails the request
  BodySink body_sink{};                              // when set, the body goes here instead of into Response::body
};

struct Response {
  long status = 0;
  Headers headers;  // in arrival order, names as the server wrote them
  std::string body{};

  // The first header of that name (case-insensitive), or "".
  std::string Header(std::string_view name) const;
};

// Performs the request. Any HTTP status is a Response; errors are transport failures
// ("http POST https://host/x: Timeout was reached"). The URL's query is left out of the text.
// A header whose name is not one word or whose value holds CR, LF or NUL is refused with an
// error and nothing is sent.
// A body goes out with exactly the headers given: no content type is added when none is set.
// A header with an empty value is not sent and keeps libcurl from adding its own of that name
// ({"Accept", ""} sends no "Accept: */*").
Result<Response> Send(const Request& request);

// The same, filling `response` with whatever arrived even when the exchange fails, so a
// transfer cut part-way keeps the status, headers and body bytes read so far.
Error Send(const Request& request, Response& response);

}  // namespace tyvo::http
