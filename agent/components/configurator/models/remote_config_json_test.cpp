/*
 * Tests the JSON decoding and encoding of remote configuration against exact expectations. Absent,
 * null and zero values must stay distinct and survive a dump unchanged. Wrong types and
 * out-of-range numbers must fail with an exact path-bearing message. The Azure twin must take its
 * desired part as a document and only require the reported part to be an object. The cloud wrapper
 * must round-trip through ToJson.
 */
#include "agent/components/configurator/models/remote_config_json.h"

#include <gtest/gtest.h>

namespace tyvo::configurator::models {
namespace {

TEST(RemoteConfigJsonTest, AbsentNullAndZeroAreKeptApartInEverySection) {
  // Every section carries a zero, false, empty or extreme value, and configVersion is the lowest
  // 64-bit integer. The dump at the end must reproduce this text byte for byte, so ToJson's member
  // order must match the order written here.
  const char* text = R"({"endpoints":[{"endpointNum":0,"address":"","deviceId":0,"deviceType":"","deviceConfig":{}}],)"
                     R"("naiveStrategyConf":{"parallelSlotsAmount":0},"randomStrategyConf":{"zeroSlots":0},)"
                     R"("samplesUploadConf":{"packerToggle":false},"scannerConf":{"rollingTimeWindowDuration":""},)"
                     R"("configApiVersion":0,"configVersion":-9223372036854775808,)"
                     R"("clientsConfiguration":{"cloudConfigToggle":false},"cloudConfiguration":{},)"
                     R"("dnsCheckConfiguration":{"domains":[]}})";
  Result<ConfigurationData> data = DecodeConfigurationData(text);
  ASSERT_TRUE(data.ok()) << data.error().message();
  EXPECT_EQ(data->NaiveStrategyConfiguration->ParallelSlotsAmount, 0);
  // A member left out of the input stays unset even when a sibling in the same section was given
  // as 0.
  EXPECT_FALSE(data->NaiveStrategyConfiguration->FreeSleepDurationSeconds.has_value());
  EXPECT_EQ(data->SamplesUploadConfiguration->PackerToggle, false);
  EXPECT_FALSE(data->SamplesUploadConfiguration->SampleUploaderToggle.has_value());
  EXPECT_EQ(data->ScannerConfig->RollingTimeWindowDuration, "");
  EXPECT_EQ(data->ClientsConfiguration->CloudConfigToggle, false);
  EXPECT_TRUE(data->DnsCheckConfiguration->Domains->empty());
  // An empty cloudConfiguration object yields a present but default-valued configuration, not an
  // absent one.
  EXPECT_EQ(data->CloudConfig, CloudConfiguration{});
  EXPECT_EQ((*data->Endpoints)[0].DeviceCfg, DeviceConfig{});
  // dump() with no indent emits no spaces, which is why the compact input text can be compared
  // directly.
  EXPECT_EQ(ToJson(*data).dump(), text);

  // Null sections become absent. "ScannerConf" differs only in case and so names no field.
  // "unknown" names no field either, so both are ignored rather than rejected.
  const char* nulls =
      R"({"endpoints":null,"naiveStrategyConf":null,"randomStrategyConf":null,"samplesUploadConf":null,)"
      R"("scannerConf":{"adapterIndex":null},"configApiVersion":null,"configVersion":null,)"
      R"("clientsConfiguration":{"iotMqttBroker":null},"cloudConfiguration":null,"dnsCheckConfiguration":null,)"
      R"("ScannerConf":{"adapterIndex":-1},"unknown":[1]})";
  data = DecodeConfigurationData(nulls);
  ASSERT_TRUE(data.ok()) << data.error().message();
  // The two version members come back as 0 even though they were null, since they are emitted
  // whenever the document is. scannerConf and clientsConfiguration stay present as empty objects
  // because only their inner members were null.
  EXPECT_EQ(ToJson(*data).dump(),
            R"({"scannerConf":{},"configApiVersion":0,"configVersion":0,"clientsConfiguration":{}})");
  // A document that is just null decodes as an empty one.
  ASSERT_TRUE(DecodeConfigurationData("null").ok());
}

TEST(RemoteConfigJsonTest, WrongTypesAndOutOfRangeNumbersMakeTheDocumentUndecodable) {
  // Each pair is an input and its exact error. Paths join members with dots and list items with
  // [index]. The numeric cases sit one step past the 32-bit limits or at the unsigned 64-bit
  // maximum, and 1.5 is rejected for not being whole.
  const std::pair<const char*, const char*> cases[] = {
      {R"([1])", "document: expected an object, found array"},
      {R"({"endpoints":{}})", "endpoints: expected a list, found object"},
      {R"({"endpoints":[{"endpointNum":"1"}]})", "endpoints[0].endpointNum: expected a 32-bit integer, found string"},
      {R"({"endpoints":[{},{"deviceConfig":{"workMode":1}}]})",
       "endpoints[1].deviceConfig.workMode: expected a text, found number"},
      {R"({"naiveStrategyConf":{"parallelSlotsAmount":2147483648}})",
       "naiveStrategyConf.parallelSlotsAmount: expected a 32-bit integer, found 2147483648"},
      {R"({"randomStrategyConf":{"edgeSeconds":-2147483649}})",
       "randomStrategyConf.edgeSeconds: expected a 32-bit integer, found -2147483649"},
      {R"({"samplesUploadConf":{"packerToggle":1}})",
       "samplesUploadConf.packerToggle: expected a boolean, found number"},
      {R"({"scannerConf":{"scanIntervalSeconds":1.5}})",
       "scannerConf.scanIntervalSeconds: expected a 32-bit integer, found 1.5"},
      {R"({"configApiVersion":true})", "configApiVersion: expected a 32-bit integer, found boolean"},
      {R"({"configVersion":18446744073709551615})",
       "configVersion: expected a 64-bit integer, found 18446744073709551615"},
      {R"({"clientsConfiguration":{"otaMaxDelay":"60"}})",
       "clientsConfiguration.otaMaxDelay: expected a 32-bit integer, found string"},
      {R"({"cloudConfiguration":{"version":"1"}})",
       "cloudConfiguration.version: expected a 64-bit integer, found string"},
      {R"({"dnsCheckConfiguration":{"domains":"a:1"}})",
       "dnsCheckConfiguration.domains: expected a list, found string"},
  };
  for (const auto& [text, message] : cases) {
    Result<ConfigurationData> data = DecodeConfigurationData(text);
    ASSERT_FALSE(data.ok()) << text;
    // The message must match exactly, so any change to path joining or type wording breaks these
    // cases.
    EXPECT_EQ(data.error().message(), message) << text;
  }
  // The text is truncated mid-document, so the failure comes from the parser rather than the field
  // reader.
  Result<ConfigurationData> broken = DecodeConfigurationData(R"({"configVersion":)");
  ASSERT_FALSE(broken.ok());
  // rfind with position 0 tests only for the prefix, since the parser's wording after it is not
  // pinned.
  EXPECT_EQ(broken.error().message().rfind("invalid JSON: ", 0), 0u);
}

TEST(RemoteConfigJsonTest, TwinDesiredIsADocumentAndReportedIsIgnored) {
  // "$version" inside desired names no field and is ignored. The reported part's contents are
  // arbitrary, since only its being an object is checked.
  Result<AzureTwinProperties> twin =
      DecodeAzureTwinProperties(R"({"desired":{"configVersion":5,"$version":12,"scannerConf":{"scanToggle":true}},)"
                                R"("reported":{"$version":3,"anything":[1,2]}})");
  ASSERT_TRUE(twin.ok()) << twin.error().message();
  ASSERT_TRUE(twin->Desired.has_value());
  EXPECT_EQ(twin->Desired->ConfigVersion, 5);
  EXPECT_EQ(twin->Desired->ScannerConfig->ScanToggle, true);
  // Reported is present whenever the member was an object, even though it carries nothing.
  EXPECT_TRUE(twin->Reported.has_value());

  twin = DecodeAzureTwinProperties(R"({"reported":{}})");
  ASSERT_TRUE(twin.ok());
  EXPECT_FALSE(twin->Desired.has_value());

  twin = DecodeAzureTwinProperties(R"({"desired":{"configVersion":"5"}})");
  ASSERT_FALSE(twin.ok());
  // Errors inside the desired document carry the "desired." prefix before the field path.
  EXPECT_EQ(twin.error().message(), "desired.configVersion: expected a 64-bit integer, found string");
  // A reported value that is not an object makes the whole twin undecodable.
  EXPECT_FALSE(DecodeAzureTwinProperties(R"({"reported":7})").ok());
}

TEST(RemoteConfigJsonTest, CloudConfigurationDataCarriesTheServiceAnswer) {
  Result<CloudConfigurationData> data = DecodeCloudConfigurationData(
      R"({"cloudConfiguration":{"cloudProvider":"Azure","azureConfig":{"iotHubName":"h"}}})");
  ASSERT_TRUE(data.ok()) << data.error().message();
  EXPECT_EQ(data->CloudConfig->CloudProvider, "Azure");
  // The encoded form reproduces the input exactly, so the cloud configuration fields encode in the
  // order given here.
  EXPECT_EQ(ToJson(*data).dump(),
            R"({"cloudConfiguration":{"cloudProvider":"Azure","azureConfig":{"iotHubName":"h"}}})");
  data = DecodeCloudConfigurationData("{}");
  ASSERT_TRUE(data.ok());
  // A missing cloudConfiguration member leaves CloudConfig unset rather than default-valued.
  EXPECT_FALSE(data->CloudConfig.has_value());
  EXPECT_FALSE(DecodeCloudConfigurationData(R"({"cloudConfiguration":[]})").ok());
}

}  // namespace
}  // namespace tyvo::configurator::models
