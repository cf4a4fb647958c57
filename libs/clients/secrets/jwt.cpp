/*
 * Builds RS256 JSON Web Tokens. Header and claims are written as JSON, base64url-encoded without
 * padding and joined by a dot. That text is signed with `key` through EVP digest signing, and the
 * encoded signature is appended after a second dot.
 */
#include "libs/clients/secrets/jwt.h"

#include <memory>

#include "libs/base/text.h"
#include "libs/clients/secrets/openssl_util.h"
#include "libs/json_fields/write.h"

namespace tyvo::secrets {

nlohmann::ordered_json StandardClaims::ToJson() const {
  nlohmann::ordered_json claims = nlohmann::ordered_json::object();
  auto put = [&claims](const char* name, const auto& value) {
    // Only engaged optionals are written, in the order of the calls below, so absent claims leave
    // no null entries.
    if (value) claims[name] = *value;
  };
  put("aud", audience);
  put("exp", expires);
  put("jti", id);
  put("iat", issued);
  put("iss", issuer);
  put("nbf", not_before);
  put("sub", subject);
  return claims;
}

std::string Base64UrlEncode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // Each full 3-byte group becomes 4 letters; "foob" is one group ("Zm9v") plus one leftover byte.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t n = 0;
  for (; n + 3 <= bytes.size(); n += 3) {
    auto v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[n])) << 16 |
             static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[n + 1])) << 8 |
             static_cast<unsigned char>(bytes[n + 2]);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte gives 2 letters ("b" gives "Yg") and two give 3; no '=' padding is added.
  std::size_t left = bytes.size() - n;
  if (left > 0) {
    std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[n])) << 16;
    if (left == 2) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[n + 1])) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    if (left == 2) out += kAlphabet[v >> 6 & 63];
  }
  return out;
}

Result<std::string> SignJwt(const Jwt& token, EVP_PKEY* key) {
  // The method is checked before the key is used, so a null key with another method just yields
  // this error.
  if (token.method != "RS256") return Error(Format("unsupported signing method %s", token.method));
  nlohmann::ordered_json header = {{"alg", "RS256"}, {"typ", "JWT"}};
  // Texts that are not valid UTF-8 are written with replacement characters, never thrown on.
  std::string input = Base64UrlEncode(json::Text(header)) + "." + Base64UrlEncode(json::Text(token.claims));

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::size_t length = 0;
  // The first EVP_DigestSign call, with a null output buffer, only reports the largest possible
  // signature length.
  if (ctx == nullptr || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()), input.size()) !=
          1) {
    return OpenSslError("unable to sign JWT");
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size()) != 1) {
    return OpenSslError("unable to sign JWT");
  }
  // The second call stores the real length, which may be shorter than that maximum.
  signature.resize(length);
  return input + "." + Base64UrlEncode(signature);
}

}  // namespace tyvo::secrets
