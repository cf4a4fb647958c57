/*
 * Tests the order and messages of validation, JSON round trips that keep an empty text apart from
 * an absent one, and decoding errors for wrong types and for numbers beyond 64 bits.
 */
#include "libs/clients/cloudconfig/cloud_configuration.h"

#include <gtest/gtest.h>

namespace tyvo::cloudconfig {
namespace {

TEST(CloudConfigurationTest, ValidateChecksVersionThenProvider) {
  struct Case {
    std::optional<CloudConfiguration> config;
    bool ok;
    std::string message;
  };
  // The provider must match exactly, so "azure" and "" fail; the broker text and empty Azure
  // settings are never looked at, which the last case shows.
  const Case cases[] = {
      {std::nullopt, true, ""},
      {CloudConfiguration{}, true, ""},
      {CloudConfiguration{"tls://broker:8883", 3, "GCP", {}}, true, ""},
      {CloudConfiguration{{}, 0, "Azure", {}}, true, ""},
      {CloudConfiguration{{}, 0, "azure", {}}, false, "unsupported cloud provider: [azure]"},
      {CloudConfiguration{{}, 0, "", {}}, false, "unsupported cloud provider: []"},
      {CloudConfiguration{{}, -1, "Azure", {}}, false, "cloud config version cannot be negative"},
      {CloudConfiguration{"no colon at all", 0, {}, AzureConfig{"", ""}}, true, ""},
  };
  for (const Case& c : cases) {
    CloudConfigValidation v = Validate(c.config);
    EXPECT_EQ(v.ok, c.ok) << c.message;
    EXPECT_EQ(v.message, c.message);
  }
}

TEST(CloudConfigurationTest, JsonKeepsEmptyTextsApartFromAbsentAndRoundTrips) {
  // The largest 64-bit value must survive, and the dump is compared with the input text itself, so
  // ToJson's member order and its keeping of the empty broker text are both checked.
  const char* text = R"({"iotMqttBroker":"","version":9223372036854775807,"cloudProvider":"Azure",)"
                     R"("azureConfig":{"iotHubName":"hub"}})";
  CloudConfiguration config;
  ASSERT_TRUE(json::Read(nlohmann::json::parse(text), "c", config).ok());
  EXPECT_EQ(config.IotMqttBroker, "");
  EXPECT_FALSE(config.Azure->AzureApiVersion.has_value());
  EXPECT_EQ(ToJson(config).dump(), text);

  CloudConfiguration empty;
  // "Version" with a capital V is not the "version" field, so it is ignored; a null broker leaves
  // it absent, and the result equals a default configuration.
  ASSERT_TRUE(json::Read(nlohmann::json::parse(R"({"iotMqttBroker":null,"Version":4})"), "c", empty).ok());
  EXPECT_EQ(empty, CloudConfiguration{}) << "null is absent; names match exactly";
  EXPECT_EQ(ToJson(empty).dump(), "{}");
}

TEST(CloudConfigurationTest, WrongTypesAndOversizedNumbersAreErrors) {
  // 9223372036854775808 is one past the largest 64-bit integer, and 1.0 is refused although its
  // value is whole.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"version":"1"})", "c.version: expected a 64-bit integer, found string"},
      {R"({"version":9223372036854775808})", "c.version: expected a 64-bit integer, found 9223372036854775808"},
      {R"({"version":1.0})", "c.version: expected a 64-bit integer, found 1.0"},
      {R"({"cloudProvider":true})", "c.cloudProvider: expected a text, found boolean"},
      {R"({"azureConfig":[]})", "c.azureConfig: expected an object, found array"},
      {R"({"azureConfig":{"iotHubName":1}})", "c.azureConfig.iotHubName: expected a text, found number"},
      {R"([])", "c: expected an object, found array"},
  };
  for (const auto& [text, message] : cases) {
    CloudConfiguration config;
    EXPECT_EQ(json::Read(nlohmann::json::parse(text), "c", config).message(), message) << text;
  }
}

}  // namespace
}  // namespace tyvo::cloudconfig
