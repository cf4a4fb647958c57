/*
 * Tests EndpointsConfigurator through RunSection on tomledit documents, and checks the result by
 * reading the edited store the way the agent's discovery does. The cases cover refused lists that
 * must leave the store and restart flag untouched, the exact keys of a minimal entry, keeping the
 * table's other keys, replacing the list and reading it back, and the empty list. A final test
 * checks that the converted records' field names and conversion tags agree with their JSON decoder
 * keys, in order.
 */
#include <gtest/gtest.h>

#include "agent/components/configurator/sections/configurators.h"
#include "agent/components/configurator/sections/testing/run_section.h"
#include "agent/components/discovery/toml_discovery.h"
#include "agent/config/store.h"
#include "agent/utils/structs/structs.h"

namespace tyvo::configurator {
namespace {

using config::Value;

// One const section object serves every test, since Run is const.
const EndpointsConfigurator kSection;

// Entry(3, "AA") gives {"endpointNum":3,"address":"AA","deviceId":0,"deviceType":"ble"}. `rest`
// replaces the id and type part, so a case can change them or add a deviceConfig.
std::string Entry(int number, std::string_view address, std::string_view rest = R"("deviceId":0,"deviceType":"ble")") {
  return std::string(R"({"endpointNum":)") + std::to_string(number) + R"(,"address":")" + std::string(address) +
         R"(",)" + std::string(rest) + "}";
}

// ListOf({a, b}) gives {"endpoints":[a,b]}, and an empty vector gives {"endpoints":[]}.
std::string ListOf(const std::vector<std::string>& entries) {
  std::string json = R"({"endpoints":[)";
  for (std::size_t i = 0; i < entries.size(); ++i) json += (i > 0 ? "," : "") + entries[i];
  return json + "]}";
}

// The endpoints the agent's discovery reads from the store's text.
std::vector<discovery::Address> DiscoveryReads(const tomledit::Document& store) {
  // A fresh store is filled from AgentReads on every call, so earlier reads cannot leak into this
  // one.
  auto agent_store = std::make_shared<config::Store>();
  agent_store->SetFileValues(AgentReads(store));
  discovery::TomlDiscovery discovery;
  discovery.InitConfiguration(config::Config(agent_store, "", config::UnmarshalDefault::kRegister));
  auto addresses = discovery.Addresses();
  EXPECT_TRUE(addresses.ok()) << addresses.error().message();
  // On a failed read, an empty vector is returned. A following .at(0) then throws, and the test
  // fails.
  return addresses.ok() ? *addresses : std::vector<discovery::Address>{};
}

TEST(EndpointsSectionTest, RefusedListsSetNothing) {
  struct Case {
    std::vector<std::string> entries;
    std::string message;
  };
  // Each case breaks one rule: a duplicate address, a duplicate endpoint number, a wrong device
  // type, a nonzero device id, a bad MAC in a later entry, or an incomplete adxl362 config.
  const std::vector<Case> cases = {
      {{Entry(0, "C4:7C:8D:6A:00:01"), Entry(1, "C4:7C:8D:6A:00:01")},
       "duplicated endpoint arrived in configuration C4:7C:8D:6A:00:01"},
      {{Entry(7, "C4:7C:8D:6A:00:01"), Entry(7, "C4:7C:8D:6A:00:02")},
       "duplicated endpoint arrived in configuration 7"},
      {{Entry(0, "C4:7C:8D:6A:00:01", R"("deviceId":0,"deviceType":"fs")")},
       "configuration of device type [expected=ble] but [actual=fs]"},
      {{Entry(0, "C4:7C:8D:6A:00:01", R"("deviceId":1,"deviceType":"ble")")},
       "configuration of device id to use with this ep is different then 0 1"},
      {{Entry(0, "C4:7C:8D:6A:00:01"), Entry(1, "not-a-mac")},
       "invalid endpoints file: malformed mac address: not-a-mac"},
      {{Entry(0, "C4:7C:8D:6A:00:01",
              R"("deviceId":0,"deviceType":"ble","deviceConfig":{"adxl362Config":{"odr":"30hz"}})")},
       "Adxl362 Config Error: missing fields"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh store for each case holds endpoint 00:09. Seeing it still first after the run shows
    // the refused list set nothing.
    auto store = tomledit::Document::Parse("[[discovery.endpoints]]\naddress = \"C4:7C:8D:6A:00:09\"\n", "node.toml");
    ASSERT_TRUE(store.ok());
    Outcome outcome = RunSection(kSection, DocumentMessage(ListOf(c.entries)), *store);
    EXPECT_EQ(outcome.error.message(), c.message);
    EXPECT_FALSE(outcome.restart);
    EXPECT_EQ(DiscoveryReads(*store).at(0).Address, "C4:7C:8D:6A:00:09");
  }
}

TEST(EndpointsSectionTest, AnEntryWithoutDeviceConfigHasExactlyFourKeys) {
  tomledit::Document store;
  // The lowercase address is accepted and, as the expected table shows, stored unchanged.
  Outcome outcome = RunSection(kSection, DocumentMessage(ListOf({Entry(3, "c4:7c:8d:6a:00:01")})), store);
  ASSERT_TRUE(outcome.error.ok()) << outcome.error.message();
  EXPECT_TRUE(outcome.restart);
  // There is no deviceConfig key, which matches the "omitempty" tag checked further down. The
  // empty store ends up with only discovery.endpoints.
  Value::Table entry{{"endpointNum", 3}, {"address", "c4:7c:8d:6a:00:01"}, {"deviceId", 0}, {"deviceType", "ble"}};
  EXPECT_EQ(store.Get("discovery"), Value(Value::Table{{"endpoints", Value::Array{entry}}}));
}

TEST(EndpointsSectionTest, OnlyTheListIsReplacedOtherDiscoveryKeysStay) {
  // The file spells the table "Discovery", while the section sets "discovery." keys. The test
  // expects the new list in that same table, and "note" stays.
  auto store = tomledit::Document::Parse(
      "[Discovery]\nnote = \"kept\"\n[[Discovery.endpoints]]\naddress = \"C4:7C:8D:6A:00:09\"\n", "node.toml");
  ASSERT_TRUE(store.ok());
  ASSERT_TRUE(RunSection(kSection, DocumentMessage(ListOf({Entry(3, "C4:7C:8D:6A:00:01")})), *store).error.ok());
  EXPECT_EQ(store->Get("discovery.note"), Value("kept"));
  EXPECT_EQ(DiscoveryReads(*store).at(0).Address, "C4:7C:8D:6A:00:01");
}

TEST(EndpointsSectionTest, TheNewListReplacesTheOldAndReadsBackInDiscovery) {
  auto store = tomledit::Document::Parse(
      "[Discovery]\n[[Discovery.endpoints]]\naddress = \"C4:7C:8D:6A:00:09\"\ndeviceType = \"ble\"\n", "node.toml");
  ASSERT_TRUE(store.ok());
  // The first entry carries every device config part, the second an empty deviceConfig, and the
  // third none.
  const std::string full_config =
      R"("deviceId":0,"deviceType":"ble","deviceConfig":{"workMode":"motionDetection",)"
      R"("adxl362Config":{"odr":"100hz","range":"4g","halfBW":false,"lowNoise":"low"},)"
      R"("motionDetection":{"activityThreshold":1,"activityTimespan":2,"inactivityThreshold":3,)"
      R"("inactivityTimespan":4,"wakeupMode":true,"machineOnWindow":5,"machineOnThreshold":6,)"
      R"("motionSampleDelay":0,"motionSampleRoundUp":8},)"
      R"("samplingConfig":{"sensors":["vib0","mag"],"samplingIntervalSec":3600}})";
  const std::string json =
      ListOf({Entry(0, "C4:7C:8D:6A:00:01", full_config),
              Entry(1, "C4:7C:8D:6A:00:02", R"("deviceId":0,"deviceType":"ble","deviceConfig":{})"),
              Entry(2, "C4:7C:8D:6A:00:03")});
  ASSERT_TRUE(RunSection(kSection, DocumentMessage(json), *store).error.ok());

  auto text = store->ToText();
  ASSERT_TRUE(text.ok());
  // No trace of the old endpoint may remain in the text.
  EXPECT_EQ(text->find("00:09"), std::string::npos) << *text;
  EXPECT_NE(text->find("[[Discovery.endpoints]]"), std::string::npos) << *text;
  // A present but empty device configuration stays present: an empty table.
  EXPECT_NE(text->find("[Discovery.endpoints.deviceConfig]\n\n[[Discovery.endpoints]]"), std::string::npos) << *text;

  // Decoding the sent JSON again gives the expected values. Each address discovery reads must
  // equal the entry at the same index, so order is kept.
  auto sent = models::DecodeConfigurationData(json);
  ASSERT_TRUE(sent.ok());
  std::vector<discovery::Address> read = DiscoveryReads(*store);
  ASSERT_EQ(read.size(), 3u);
  for (std::size_t i = 0; i < read.size(); ++i) {
    const models::EndpointData& e = (*sent->Endpoints)[i];
    EXPECT_EQ(read[i], (discovery::Address{e.EndpointNum, e.Address, e.DeviceID, {}, e.Type, e.DeviceCfg})) << i;
  }

  // An empty list leaves no configured endpoint.
  ASSERT_TRUE(RunSection(kSection, DocumentMessage(R"({"endpoints":[]})"), *store).error.ok());
  text = store->ToText();
  ASSERT_TRUE(text.ok());
  // An empty list is written as an inline empty array rather than being removed.
  EXPECT_NE(text->find("endpoints = []"), std::string::npos) << *text;
  EXPECT_TRUE(DiscoveryReads(*store).empty());
}

// The keys of a record's decoder table, and the key names of its conversion tags.
template <typename T>
std::vector<std::string_view> DecoderKeys(T& record) {
  // DecodeFields yields a tuple of field descriptors. The fold pushes each name in tuple order.
  std::vector<std::string_view> keys;
  std::apply([&keys](auto... fields) { (keys.push_back(fields.name), ...); }, DecodeFields(record));
  return keys;
}
// The key is the structs tag up to its first comma: "deviceConfig,omitempty" gives "deviceConfig".
template <typename T>
std::vector<std::string_view> TagKeys(T& record) {
  std::vector<std::string_view> keys;
  for (const structs::Field& field : structs::New(record).Fields()) {
    std::string_view tag = field.Tag("structs");
    keys.push_back(tag.substr(0, tag.find(',')));
  }
  return keys;
}

// The records the section converts are known to the conversion by their declared field names;
// their conversion keys are their JSON keys, which the file is read back with.
TEST(EndpointsSectionTest, TheConvertedRecordsNameTheirDeclaredFieldsAndUseTheirKeys) {
  using Names = std::vector<std::string_view>;
  // The default-constructed records are used only to reflect on their fields.
  models::EPStruct list;
  models::EndpointData endpoint;
  models::DeviceConfig device;
  models::Adxl362Config adxl;
  models::MotionDetectionConfig motion;
  models::SamplingConfig sampling;
  EXPECT_EQ(structs::New(list).Names(), (Names{"Endpoints"}));
  EXPECT_EQ(structs::New(endpoint).Names(), (Names{"EndpointNum", "Address", "DeviceID", "Type", "DeviceCfg"}));
  EXPECT_EQ(structs::New(device).Names(), (Names{"WorkMode", "Adxl362", "MotionDetection", "Sampling"}));
  EXPECT_EQ(structs::New(adxl).Names(), (Names{"ODR", "Range", "HalfBW", "LowNoise"}));
  EXPECT_EQ(structs::New(motion).Names(),
            (Names{"ActivityThreshold", "ActivityTimespan", "InactivityThreshold", "InactivityTimespan", "WakeupMode",
                   "MachineOnWindow", "MachineOnThreshold", "MotionSampleDelay", "MotionSampleRoundUp"}));
  EXPECT_EQ(structs::New(sampling).Names(),
            (Names{"Sensors", "SamplingIntervalSec", "SamplingFreqHz", "SamplingDurationSec"}));
  EXPECT_EQ(structs::New(endpoint).Field("DeviceCfg").Tag("structs"), "deviceConfig,omitempty");

  // The vectors are compared element by element, so each record's tag keys must match its decoder
  // keys in the same order.
  EXPECT_EQ(TagKeys(list), DecoderKeys(list));
  EXPECT_EQ(TagKeys(endpoint), DecoderKeys(endpoint));
  EXPECT_EQ(TagKeys(device), DecoderKeys(device));
  EXPECT_EQ(TagKeys(adxl), DecoderKeys(adxl));
  EXPECT_EQ(TagKeys(motion), DecoderKeys(motion));
  EXPECT_EQ(TagKeys(sampling), DecoderKeys(sampling));
}

}  // namespace
}  // namespace tyvo::configurator
