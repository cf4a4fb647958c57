/*
 * Checks the messages that each configuration section's Validate returns. Each case is decoded
 * from a small JSON document, and the resulting Validation's message and ok flag are compared
 * against the case. The messages are pinned verbatim, odd spelling included. One test also checks
 * that a document holding only a version leaves every section absent and valid, and that the two
 * message types report 7 and 8.
 */
#include "agent/components/configurator/models/remote_config.h"

#include <gtest/gtest.h>

#include "agent/components/configurator/models/remote_config_json.h"

namespace tyvo::configurator::models {
namespace {

// Each case: a document, and the message the section's Validate gives ("" for ok).
struct Case {
  // Input text, decoded through DecodeConfigurationData before the section is validated.
  const char* document;
  // Expected message, where an empty string means the section must validate as ok.
  const char* message;
};

// On a decode failure this records a test failure and returns a default record, so the remaining
// cases in the loop still run.
ConfigurationData Decoded(const char* text) {
  Result<ConfigurationData> data = DecodeConfigurationData(text);
  EXPECT_TRUE(data.ok()) << text << ": " << data.error().message();
  return data.ok() ? *data : ConfigurationData{};
}

// The ok flag must agree with whether the expected message is empty. A validator that fails
// without text, or succeeds with text, fails the test either way.
void ExpectMessages(const Case* begin, const Case* end, Validation (*validate)(const ConfigurationData&)) {
  for (const Case* c = begin; c != end; ++c) {
    Validation v = validate(Decoded(c->document));
    EXPECT_EQ(v.message, c->message) << c->document;
    EXPECT_EQ(v.ok, std::string(c->message).empty()) << c->document;
  }
}

TEST(RemoteConfigValidateTest, OnlyAVersionLeavesEverySectionAbsentAndValid) {
  ConfigurationData data = Decoded(R"({"configVersion":7})");
  EXPECT_EQ(data.ConfigVersion, 7);
  // The aggregate is in member order, with 0 and 7 as the sixth and seventh members. Every other
  // member is empty, so no section was created by decoding a bare version.
  EXPECT_EQ(static_cast<const ConfigurationDocument&>(data),
            (ConfigurationDocument{{}, {}, {}, {}, {}, 0, 7, {}, {}, {}}));
  // Absent sections validate as ok.
  EXPECT_TRUE(Validate(data.ScannerConfig).ok);
  EXPECT_TRUE(Validate(data.ClientsConfiguration).ok);
  EXPECT_TRUE(Validate(data.DnsCheckConfiguration).ok);
  EXPECT_TRUE(Validate(data.SamplesUploadConfiguration).ok);
  // These types match the bus types the JSON header gives for the document and the cloud wrapper.
  EXPECT_EQ(data.Type(), 7);
  EXPECT_EQ(data.String(), "configuration data message");
  CloudConfigurationData cloud;
  EXPECT_EQ(cloud.Type(), 8);
  EXPECT_EQ(cloud.String(), "cloud configuration data message");
}

TEST(RemoteConfigValidateTest, NaiveStrategy) {
  // An empty section is valid, so unset values are not checked. A slot count of 0 wins over a
  // 1-second sleep, showing the slot check comes first. Both sleep durations must be at least 60
  // seconds, and a negative one gets the same message as 59.
  const Case cases[] = {
      {R"({"naiveStrategyConf":{}})", ""},
      {R"({"naiveStrategyConf":{"parallelSlotsAmount":1,"freeSleepDurationSeconds":60,"backOffSleepDurationSeconds":60}})",
       ""},
      {R"({"naiveStrategyConf":{"parallelSlotsAmount":0,"freeSleepDurationSeconds":1}})", "must have at least 1 slot"},
      {R"({"naiveStrategyConf":{"freeSleepDurationSeconds":59}})", "cannot send to sleep for less than 1 minute"},
      {R"({"naiveStrategyConf":{"backOffSleepDurationSeconds":-5}})", "cannot send to sleep for less than 1 minute"},
  };
  ExpectMessages(std::begin(cases), std::end(cases),
                 [](const ConfigurationData& d) { return Validate(*d.NaiveStrategyConfiguration); });
}

TEST(RemoteConfigValidateTest, RandomStrategy) {
  // Zero is accepted for every count and duration, so only negatives fail. When both
  // zeroSlotSeconds and edgeSeconds are negative, the zero slot message wins, showing the check
  // order. errorSleepTime has a floor of 60, and 30 fails with both numbers in the message.
  const Case cases[] = {
      {R"({"randomStrategyConf":{"zeroSlotSeconds":0,"edgeSeconds":0,"maxSlots":0,"zeroSlots":0,"errorSleepTime":60}})",
       ""},
      {R"({"randomStrategyConf":{"zeroSlotSeconds":-1,"edgeSeconds":-1}})",
       "zero slot time duration cannot be negative"},
      {R"({"randomStrategyConf":{"edgeSeconds":-1}})", "s2s edge time cannot be set to negative"},
      {R"({"randomStrategyConf":{"maxSlots":-1}})", "maximum slots cannot be negative"},
      {R"({"randomStrategyConf":{"zeroSlots":-1}})", "zero slots cannot be negative"},
      {R"({"randomStrategyConf":{"errorSleepTime":30}})",
       "cannot send to sleepon error on lest then [minimum=60] [wanted=30]"},
  };
  ExpectMessages(std::begin(cases), std::end(cases),
                 [](const ConfigurationData& d) { return Validate(*d.RandomStrategyConfiguration); });
}

TEST(RemoteConfigValidateTest, Scanner) {
  // The adapter index must be in 0..65534 and the scan interval in 1..2147483647. With both
  // negative, the adapter message wins. The duration is parsed strictly: an overflowing hour count
  // and a trailing newline are not durations. A negative, sub-second or unitless value parses but
  // falls below the 1-second floor.
  const Case cases[] = {
      {R"({"scannerConf":{"adapterIndex":0,"scanIntervalSeconds":1,"rollingTimeWindowDuration":"1s"}})", ""},
      {R"({"scannerConf":{"adapterIndex":65534,"scanIntervalSeconds":2147483647,"rollingTimeWindowDuration":"2562047h"}})",
       ""},
      {R"({"scannerConf":{"adapterIndex":-1,"scanIntervalSeconds":-1}})", "adapter index cannot be negative"},
      {R"({"scannerConf":{"adapterIndex":65535}})", "adapter index cannot be above 65534"},
      {R"({"scannerConf":{"adapterIndex":2147483647}})", "adapter index cannot be above 65534"},
      {R"({"scannerConf":{"scanIntervalSeconds":-1}})", "scan interval cannot be negative"},
      {R"({"scannerConf":{"scanIntervalSeconds":0}})", "zero scan interval not allowed"},
      {R"({"scannerConf":{"rollingTimeWindowDuration":"nonsense"}})",
       R"(rolling time window duration is not a duration: "nonsense")"},
      {R"({"scannerConf":{"rollingTimeWindowDuration":"9999999999999999h"}})",
       R"(rolling time window duration is not a duration: "9999999999999999h")"},
      {R"({"scannerConf":{"rollingTimeWindowDuration":"24h\n"}})",
       R"(rolling time window duration is not a duration: "24h\n")"},
      {R"({"scannerConf":{"rollingTimeWindowDuration":"-24h"}})",
       R"(rolling time window duration cannot be less than 1s [wanted="-24h"])"},
      {R"({"scannerConf":{"rollingTimeWindowDuration":"999ms"}})",
       R"(rolling time window duration cannot be less than 1s [wanted="999ms"])"},
      // Without a unit the scanner would read nanoseconds.
      {R"({"scannerConf":{"rollingTimeWindowDuration":"86400"}})",
       R"(rolling time window duration cannot be less than 1s [wanted="86400"])"},
  };
  ExpectMessages(std::begin(cases), std::end(cases),
                 [](const ConfigurationData& d) { return Validate(d.ScannerConfig); });
}

TEST(RemoteConfigValidateTest, Clients) {
  // The broker must be a URI with a scheme, so a bare host:port, an empty string, a newline or an
  // escape sequence fails. A zero polling interval is rejected, with a pointer to the toggle,
  // while zero randomization and zero OTA delay are allowed. A distribution channel may hold
  // spaces and hyphens but no control characters, DEL included.
  const Case cases[] = {
      {R"({"clientsConfiguration":{"iotMqttBroker":"tls://broker.example:8883","cloudConfigRandomization":0,"otaMaxDelay":0}})",
       ""},
      {R"({"clientsConfiguration":{"iotMqttBroker":"broker.example:8883"}})", "broker_uri format is incorrect"},
      {R"({"clientsConfiguration":{"iotMqttBroker":"tls:\n//b:1"}})", "broker_uri format is incorrect"},
      {R"({"clientsConfiguration":{"iotMqttBroker":""}})", "broker_uri format is incorrect"},
      {R"({"clientsConfiguration":{"cloudConfigInterval":-1}})", "negative cloud config polling interval not allowed"},
      {R"({"clientsConfiguration":{"cloudConfigInterval":0}})",
       "zero cloud config polling interval not allowed - to toggle off use toggle param instead"},
      {R"({"clientsConfiguration":{"cloudConfigRandomization":-1}})",
       "negative cloud config polling randomization not allowed"},
      {R"({"clientsConfiguration":{"otaMaxDelay":-1,"otaDistributionChannel":""}})",
       "negative ota max delay not allowed"},
      {R"({"clientsConfiguration":{"iotMqttBroker":"tls://b:1\u001b[2J:2"}})", "broker_uri format is incorrect"},
      {R"({"clientsConfiguration":{"otaDistributionChannel":"beta-2 lab"}})", ""},
      {R"({"clientsConfiguration":{"otaDistributionChannel":"stable\nINFO forged"}})",
       "control characters in ota distribution channel not allowed"},
      {R"({"clientsConfiguration":{"otaDistributionChannel":"stable\u007f"}})",
       "control characters in ota distribution channel not allowed"},
  };
  ExpectMessages(std::begin(cases), std::end(cases),
                 [](const ConfigurationData& d) { return Validate(d.ClientsConfiguration); });
}

TEST(RemoteConfigValidateTest, DnsCheck) {
  // Both maxResolvedIPs and checkAndUploadInterval must be positive, so 0 fails. An empty domain
  // list is valid.
  const Case cases[] = {
      {R"({"dnsCheckConfiguration":{"maxResolvedIPs":1,"checkAndUploadInterval":1,"domains":[]}})", ""},
      {R"({"dnsCheckConfiguration":{"checkAndUploadInterval":0}})", "not positive checkAndUploadInterval not allowed"},
      {R"({"dnsCheckConfiguration":{"maxResolvedIPs":0}})", "not positive maxResolvedIPs not allowed"},
  };
  ExpectMessages(std::begin(cases), std::end(cases),
                 [](const ConfigurationData& d) { return Validate(d.DnsCheckConfiguration); });
}

}  // namespace
}  // namespace tyvo::configurator::models
