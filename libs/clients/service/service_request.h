// What every request to the cloud's token-guarded services (dispatcher, OTA, event tracking)
// has in common: the "SARN-TOKEN" authorisation, one connection per request, the status
// error and the reading of JSON answers. Bodies are written with json::Text
// (libs/json_fields/write.h).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "libs/base/duration.h"
#include "libs/base/error.h"
#include "libs/clients/http/http_client.h"

namespace tyvo::service {

// "Authorization: SARN-TOKEN <token>" and "Connection: close".
http::Headers SarnTokenHeaders(std::string_view token);

// Sends `request` with the token headers put first and the given overall time-out, filling
// `response` with whatever arrived. Statuses are left to the caller.
Error SendWithToken(http::Request& request, std::string_view token, Duration timeout, http::Response& response);

// The error "http status code %d". Its kind carries the status, which StatusCodeOf gives back.
Error StatusError(long status);
// The status of a StatusError, 0 for any other error.
long StatusCodeOf(const Error& err);

// Parses an answer body; a body that is not JSON, or nests deeper than json::kMaxDepth levels,
// gives "invalid JSON answer: <its first 64 bytes, quoted>".
Result<nlohmann::json> ParseJsonAnswer(std::string_view body);

// The text member `key` of an answer: "" when the answer is null or lacks it; an error when
// the body is not JSON, not an object ("<what> answer is not a JSON object"), or the member is
// not a text ("<what> answer: <key> is not a text").
Result<std::string> TextMemberOfAnswer(std::string_view body, const std::string& key, std::string_view what);

// A duration as the HTTP layer's request time-out, rounded up to whole milliseconds.
std::chrono::milliseconds RequestTimeout(Duration timeout);

}  // namespace tyvo::service
