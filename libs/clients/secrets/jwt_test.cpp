/*
 * Checks base64url output with no padding and URL-safe letters, the fixed order of StandardClaims
 * with absent ones left out, and that SignJwt refuses any method but RS256.
 */
#include "libs/clients/secrets/jwt.h"

#include <gtest/gtest.h>

namespace tyvo::secrets {
namespace {

TEST(JwtTest, Base64UrlHasNoPaddingAndUrlSafeLetters) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"foob", "Zm9vYg"}, {"\xfb\xff\xfe", "-__-"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Base64UrlEncode(in), out) << in;
}

TEST(JwtTest, StandardClaimsKeepTheirOrderAndLeaveOutAbsentOnes) {
  StandardClaims claims{.audience = "project", .expires = 200, .id = "node-1", .issued = 100};
  EXPECT_EQ(claims.ToJson().dump(), R"({"aud":"project","exp":200,"jti":"node-1","iat":100})");
  EXPECT_EQ(StandardClaims{}.ToJson().dump(), "{}");
}

TEST(JwtTest, OnlyRs256IsSigned) {
  // A null key is enough here because the method is refused before the key is touched.
  Result<std::string> signed_token = SignJwt({.method = "HS256"}, nullptr);
  ASSERT_FALSE(signed_token.ok());
  EXPECT_EQ(signed_token.error().message(), "unsupported signing method HS256");
}

}  // namespace
}  // namespace tyvo::secrets
