/*
 * Builds the plumbing shared by the token-guarded service clients. It puts the token headers in
 * front of a request, rounds the time-out up to milliseconds and sends through http::Send. A
 * failing status is stored in the Error's kind as kStatusKindBase plus the status, so StatusCodeOf
 * recovers it without reading the message. JSON answers go through json::Parse with its depth
 * bound, and TextMemberOfAnswer adds the null, object and text checks on top of ParseJsonAnswer.
 */
#include "libs/clients/service/service_request.h"

#include "libs/base/error_kinds.h"
#include "libs/base/text.h"
#include "libs/json_fields/parse.h"

namespace tyvo::service {

// Status errors use the kinds kStatusKindBase + status (libs/base/error_kinds.h).

http::Headers SarnTokenHeaders(std::string_view token) {
  return {{"Authorization", Format("SARN-TOKEN %s", token)}, {"Connection", "close"}};
}

Error SendWithToken(http::Request& request, std::string_view token, Duration timeout, http::Response& response) {
  http::Headers auth = SarnTokenHeaders(token);
  // Inserting at begin() puts Authorization and Connection ahead of any headers the caller had
  // already set on the request.
  request.headers.insert(request.headers.begin(), auth.begin(), auth.end());
  request.timeout = RequestTimeout(timeout);
  return http::Send(request, response);
}

Error StatusError(long status) {
  // 416 gives kStatusKindBase + 416. A status outside [0, 1000), such as -1, gets plain
  // kStatusKindBase, which StatusCodeOf reads back as 0.
  int kind = status >= 0 && status < 1000 ? kStatusKindBase + static_cast<int>(status) : kStatusKindBase;
  return Error(Format("http status code %d", status), kind);
}

long StatusCodeOf(const Error& err) {
  // An ok error, or a kind outside [kStatusKindBase, kStatusKindEnd), is no status error and gives
  // 0.
  if (err.ok() || err.kind() < kStatusKindBase || err.kind() >= kStatusKindEnd) return 0;
  return err.kind() - kStatusKindBase;
}

Result<nlohmann::json> ParseJsonAnswer(std::string_view body) {
  Result<nlohmann::json> json = json::Parse(body);
  // The message keeps at most the first 64 bytes of the body; the parser's own error text is not
  // kept.
  if (!json.ok()) return Error(Format("invalid JSON answer: %q", body.substr(0, 64)));
  return json;
}

Result<std::string> TextMemberOfAnswer(std::string_view body, const std::string& key, std::string_view what) {
  Result<nlohmann::json> answer = ParseJsonAnswer(body);
  if (!answer.ok()) return answer.error();
  // A JSON null answer is treated like one without the member and gives "".
  if (answer->is_null()) return std::string();
  if (!answer->is_object()) return Error(Format("%s answer is not a JSON object", what));
  auto member = answer->find(key);
  if (member == answer->end() || member->is_null()) return std::string();
  if (!member->is_string()) return Error(Format("%s answer: %s is not a text", what, key));
  return member->get<std::string>();
}

std::chrono::milliseconds RequestTimeout(Duration timeout) {
  // Rounding up means a positive duration under 1 ms becomes 1 ms, never 0.
  return std::chrono::ceil<std::chrono::milliseconds>(timeout);
}

}  // namespace tyvo::service
