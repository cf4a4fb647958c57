/*
 * Checks that a StatusError gives back its status through StatusCodeOf while an Error with the
 * same text but no status kind gives 0, and that a broken JSON answer quotes its body.
 */
#include "libs/clients/service/service_request.h"

#include <gtest/gtest.h>

namespace tyvo::service {
namespace {

TEST(ServiceRequestTest, StatusErrorCarriesItsStatus) {
  Error err = StatusError(416);
  EXPECT_EQ(err.message(), "http status code 416");
  EXPECT_EQ(StatusCodeOf(err), 416);
  EXPECT_EQ(StatusCodeOf(Error("http status code 416")), 0);
  EXPECT_EQ(StatusCodeOf(Error()), 0);
}

TEST(ServiceRequestTest, JsonAnswers) {
  EXPECT_TRUE(ParseJsonAnswer("{\"url\":\"x\"}").ok());
  Result<nlohmann::json> bad = ParseJsonAnswer("{\"url\":");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "invalid JSON answer: \"{\\\"url\\\":\"");
}

}  // namespace
}  // namespace tyvo::service
