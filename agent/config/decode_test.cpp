/*
 * Tests that Unmarshal decodes configuration values into plain structs, vectors, maps and
 * optionals, using the DecodeFields tuples that pair each TOML key with a member. Each test loads
 * TOML text into the fixture's store through LoadFile, then calls Unmarshal on the view of one
 * key. The tests check that key case is ignored, that values convert loosely between text, numbers
 * and booleans, and that errors name the failing path and leave the target untouched. They also
 * cover absent keys with and without a default, under both kRegister and kIgnore.
 */
#include "agent/config/decode.h"

#include <gtest/gtest.h>

#include "agent/config/config.h"
#include "agent/config/testing/endpoint_records.h"
#include "agent/config/testing/store_fixture.h"

namespace tyvo::config {
namespace {

using namespace std::chrono_literals;
using test_records::Endpoint;

// One member of each scalar kind the decoder handles, plus a list and a map, so that each
// conversion can be checked on its own.
struct Loose {
  bool flag = false;
  std::int64_t number = 0;
  std::uint8_t small = 0;
  double ratio = 0;
  std::string text;
  Duration wait{};
  std::vector<std::string> parts;
  std::map<std::string, std::int32_t> counts;
};
// The decoder reads a struct through this tuple of key names bound to members; a key missing from
// the tuple is never decoded.
auto DecodeFields(Loose& l) {
  return std::tuple(Field("flag", l.flag), Field("number", l.number), Field("small", l.small), Field("ratio", l.ratio),
                    Field("text", l.text), Field("wait", l.wait), Field("parts", l.parts), Field("counts", l.counts));
}

using UnmarshalTest = StoreFixture;

// The second endpoint spells its keys in other cases and gives numbers as text ("1") or as a float
// (1.0). Both still decode, because the store lowers the keys and the decoder converts these
// values to integers.
TEST_F(UnmarshalTest, EndpointListWithOptionalSettings) {
  LoadFile(R"(
[[discovery.endpoints]]
endpointNum = 0
address = "C4:7C:8D:6A:00:01"
deviceId = 0
deviceType = "ble"
[discovery.endpoints.deviceConfig]
workMode = "normal"
[discovery.endpoints.deviceConfig.samplingConfig]
sensors = ["acc", "temp"]
samplingIntervalSec = 3600

[[discovery.endpoints]]
ENDPOINTNUM = "1"
Address = "c4:7c:8d:6a:00:02"
deviceid = 1.0
deviceType = "fs"
)");
  std::vector<Endpoint> endpoints;
  ASSERT_TRUE(root_.V("discovery.endpoints").Unmarshal(endpoints).ok());
  ASSERT_EQ(endpoints.size(), 2u);
  EXPECT_EQ(endpoints[0].address, "C4:7C:8D:6A:00:01");
  EXPECT_EQ(endpoints[0].device_type, "ble");
  ASSERT_TRUE(endpoints[0].device_config.has_value());
  EXPECT_EQ(endpoints[0].device_config->work_mode, "normal");
  ASSERT_TRUE(endpoints[0].device_config->sampling.has_value());
  EXPECT_EQ(endpoints[0].device_config->sampling->sensors, (std::vector<std::string>{"acc", "temp"}));
  EXPECT_EQ(endpoints[0].device_config->sampling->interval_sec, 3600);
  EXPECT_EQ(endpoints[1].endpoint_num, 1);
  // Only keys are lowered: the address keeps its lower-case letters as written.
  EXPECT_EQ(endpoints[1].address, "c4:7c:8d:6a:00:02");
  EXPECT_EQ(endpoints[1].device_id, 1);
  // With no deviceConfig table, the optional member stays empty.
  EXPECT_FALSE(endpoints[1].device_config.has_value());
}

// Every value in the TOML has a different type from its member, so each line exercises one
// conversion.
TEST_F(UnmarshalTest, LooseConversions) {
  LoadFile(R"(
[loose]
flag = "t"
number = "0x10"
small = true
ratio = "2.5"
text = 42
wait = "1m30s"
parts = "a,b,,c"
counts = { One = 1, two = "2" }
)");
  Loose loose;
  ASSERT_TRUE(root_.V("loose").Unmarshal(loose).ok());
  EXPECT_TRUE(loose.flag);
  // The text "0x10" is read as hexadecimal, giving 16.
  EXPECT_EQ(loose.number, 16);
  // The boolean true decodes into the uint8 member as 1.
  EXPECT_EQ(loose.small, 1);
  EXPECT_EQ(loose.ratio, 2.5);
  EXPECT_EQ(loose.text, "42");
  EXPECT_EQ(loose.wait, 90s);
  // The text "a,b,,c" is split at commas, and the empty part is kept, so the list has four
  // entries.
  EXPECT_EQ(loose.parts, (std::vector<std::string>{"a", "b", "", "c"}));
  // Map keys are lowered ("One" becomes "one"), and the text "2" converts to the integer 2.
  EXPECT_EQ(loose.counts, (std::map<std::string, std::int32_t>{{"one", 1}, {"two", 2}}));
}

TEST_F(UnmarshalTest, ListOfTexts) {
  LoadFile("[dns_check]\ndomains = [\"a.example:443\", \"b.example:8883\"]\nsingle = \"c.example:443\"\n");
  std::vector<std::string> domains;
  ASSERT_TRUE(root_.V("dns_check.domains").Unmarshal(domains).ok());
  EXPECT_EQ(domains, (std::vector<std::string>{"a.example:443", "b.example:8883"}));
  // A single text decodes as a one-entry list and replaces what the vector held before.
  ASSERT_TRUE(root_.V("dns_check.single").Unmarshal(domains).ok());
  EXPECT_EQ(domains, (std::vector<std::string>{"c.example:443"}));
}

TEST_F(UnmarshalTest, ErrorsNameThePathAndLeaveTheTargetAlone) {
  LoadFile(R"(
[[discovery.endpoints]]
address = "C4:7C:8D:6A:00:01"
[[discovery.endpoints]]
deviceId = "zero"
[small]
value = 300
)");
  // The vector is filled first so that the test can show a failed decode leaves both its size and
  // its contents as they were.
  std::vector<Endpoint> endpoints(1);
  endpoints[0].address = "kept";
  Error error = root_.V("discovery.endpoints").Unmarshal(endpoints);
  // The path gives the entry's index (1) and the key as the field spells it, and the range is that
  // of int32.
  EXPECT_EQ(error.message(),
            "'discovery.endpoints[1].deviceId': cannot decode text \"zero\" as integer in [-2147483648, 2147483647]");
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_EQ(endpoints[0].address, "kept");

  std::map<std::string, std::uint8_t> small;
  // 300 is outside the uint8 range [0, 255], so decoding the map fails on that entry.
  EXPECT_EQ(root_.V("small").Unmarshal(small).message(),
            "'small.value': cannot decode integer 300 as integer in [0, 255]");
  std::vector<std::string> texts;
  EXPECT_EQ(root_.V("small").Unmarshal(texts).message(), "'small': cannot decode table as list");
  Endpoint endpoint;
  EXPECT_EQ(root_.V("small.value").Unmarshal(endpoint).message(), "'small.value': cannot decode integer 300 as table");
}

// With kRegister, the first Unmarshal of an absent key registers the default and returns ok, but
// it leaves the target alone. Only the second call reads the registered list.
TEST_F(UnmarshalTest, AbsentKeyWithDefaultRegistersItFirst) {
  std::vector<std::string> domains = {"caller's"};
  auto var = root_.V("dns_check.domains").Default(std::vector<std::string>{"x:1", "y:2"});
  ASSERT_TRUE(var.Unmarshal(domains).ok());
  EXPECT_EQ(domains, std::vector<std::string>{"caller's"});
  EXPECT_TRUE(var.Exists());
  ASSERT_TRUE(var.Unmarshal(domains).ok());
  EXPECT_EQ(domains, (std::vector<std::string>{"x:1", "y:2"}));
}

TEST_F(UnmarshalTest, AbsentKeyWithoutDefaultFails) {
  std::vector<std::string> domains;
  EXPECT_EQ(root_.V("dns_check.domains").Unmarshal(domains).message(), kUnmarshalKeyMissing);
}

// Under kIgnore, a default attached to the Var alone does not satisfy Unmarshal, and the key does
// not exist. Declaring it with var.String() puts the default in the store, and after that
// Unmarshal finds it.
TEST_F(UnmarshalTest, TunnelGateIgnoresRecordedDefaults) {
  Config gate(store_, "", UnmarshalDefault::kIgnore);
  std::string url;
  auto var = gate.V("clients.iot_dispatcher.url").Default("https://d.example");
  EXPECT_EQ(var.Unmarshal(url).message(), kUnmarshalKeyMissing);
  EXPECT_FALSE(var.Exists());
  // A default registered by a declaration does count.
  var.String();
  ASSERT_TRUE(var.Unmarshal(url).ok());
  EXPECT_EQ(url, "https://d.example");
}

}  // namespace
}  // namespace tyvo::config
