// JSON Web Tokens signed with the node's RSA key (RS256, compact form, base64url parts).
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "libs/base/error.h"

namespace tyvo::secrets {

// An unsigned token: its signing method and its claims, in the order they are to be written.
struct Jwt {
  std::string method = "RS256";
  nlohmann::ordered_json claims = nlohmann::ordered_json::object();
};

// The registered claims the node uses; absent ones are left out. Times are Unix seconds.
struct StandardClaims {
  std::optional<std::string> audience{};     // "aud"
  std::optional<std::int64_t> expires{};     // "exp"
  std::optional<std::string> id{};           // "jti"
  std::optional<std::int64_t> issued{};      // "iat"
  std::optional<std::string> issuer{};       // "iss"
  std::optional<std::int64_t> not_before{};  // "nbf"
  std::optional<std::string> subject{};      // "sub"

  nlohmann::ordered_json ToJson() const;
};

// Signs a token and gives its compact text.
using JWTSigner = std::function<Result<std::string>(const Jwt&)>;

// The compact text of `token` signed with `key`; only RS256 is spoken.
Result<std::string> SignJwt(const Jwt& token, EVP_PKEY* key);

std::string Base64UrlEncode(std::string_view bytes);

}  // namespace tyvo::secrets
