// The service kit's middlewares: the header token check, the request log wrapper with its
// start and finish lines, the JSON body validator, and the ping route.
#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <utility>

#include "installation-service/kit/log.h"
#include "installation-service/kit/router.h"
#include "libs/base/error.h"

namespace tyvo::kit {

inline constexpr char kRequestInputKey[] = "request_input_dto";
inline constexpr char kScopeKey[] = "scpoe";  // spelled so
inline constexpr char kClientKey[] = "client";
inline constexpr char kUserDataKey[] = "user_data";

// Lets a request go on only when header `name` carries `expected` (compared in constant time;
// an empty expected value matches nothing). Otherwise 401 with no body and one error line that
// never holds the received value.
Handler HeaderFieldAuth(std::string name, std::string expected);

// Logs a start line, runs the rest of the chain, and logs a finish line with the answer's
// status and the milliseconds taken.
Handler RequestWrapper(std::string operation);

// Whether two tokens are equal, in time that does not depend on where they differ.
bool TokensMatch(std::string_view received, std::string_view expected);

// A request body the validator can take: decoded from one JSON value, then validated.
template <typename T>
concept RequestBodyDTO = requires(const Json& json, const T& value) {
  { T::Decode(json) } -> std::same_as<Result<T>>;
  { value.Validate() } -> std::same_as<Error>;
};

// The body as exactly one JSON value (nothing may follow it), or the parser's message.
Result<Json> ParseBody(const std::string& body);

// Decodes the body into a T and validates it; 400 with no body and a warning line when it is
// not JSON of the type or Validate refuses it. The value is stored under "request_input_dto"
// as a std::shared_ptr<const T>.
template <RequestBodyDTO T>
Handler ValidateRequest() {
  return [](Context& context) {
    logging::Logger log = RequestLogger(context);
    Result<Json> json = ParseBody(context.Body());
    Result<T> value = json.ok() ? T::Decode(*json) : Result<T>(json.error());
    if (!value.ok()) {
      log.Warning("Error while parsing request body. err: [%s]", value.error());
      context.AbortWithStatus(400);
      return;
    }
    if (Error invalid = value->Validate(); !invalid.ok()) {
      log.Warning("Invalid request body: err:[%s]", invalid.message());
      context.AbortWithStatus(400);
      return;
    }
    context.Set(kRequestInputKey, std::make_shared<const T>(std::move(value).value()));
  };
}

// GET "/_ping" on the engine itself (no group middlewares): 200 {"status":"OK"}.
void UsePing(Engine& engine);

// n lower-case hexadecimal digits drawn from the kit's random source (a smaller draw is padded
// with leading zeros).
std::string GenerateUID(std::size_t n);

}  // namespace tyvo::kit
