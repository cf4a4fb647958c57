/*
 * Runs a table of endpoint lists through the list check, where an empty expected message means the
 * list passes. The cases cover an empty list, mixed letter case, several malformed address shapes,
 * duplicates by address and by number, a nonzero device id, a type other than lowercase "ble", and
 * a failing device configuration.
 */
#include "agent/components/configurator/models/endpoint_list.h"

#include <gtest/gtest.h>

namespace tyvo::configurator::models {
namespace {

// Builds a "ble" entry with device id 0 and no device configuration, so only the number and
// address vary.
EndpointData Ble(std::int32_t num, std::string address) { return {num, std::move(address), 0, "ble", {}}; }

TEST(EndpointListTest, ChecksEachEntryInOrder) {
  struct Case {
    std::vector<EndpointData> list;
    std::string message;
  };
  DeviceConfig bad_mode{"sleepy", {}, {}, {}};
  // The two "fs" cases show the address check comes before the type check. "not-a-mac" fails on
  // its address, while a dash-separated address passes the general test and then fails on its
  // type.
  const Case cases[] = {
      {{}, ""},
      {{Ble(1, "C4:7C:8D:6A:00:01"), Ble(2, "c4:7c:8d:6a:00:02")}, ""},
      {{Ble(1, "C4-7C-8D-6A-00-01")}, "invalid endpoints file: malformed mac address: C4-7C-8D-6A-00-01"},
      {{Ble(1, "c47c.8d6a.0001")}, "invalid endpoints file: malformed mac address: c47c.8d6a.0001"},
      {{Ble(1, "C4:7C:8D:6A:00:01:02:03")}, "invalid endpoints file: malformed mac address: C4:7C:8D:6A:00:01:02:03"},
      {{Ble(1, "C4:7C:8D:6A:0:01")}, "invalid endpoints file: malformed mac address: C4:7C:8D:6A:0:01"},
      {{{1, "not-a-mac", 0, "fs", {}}}, "invalid endpoints file: malformed mac address: not-a-mac"},
      {{{1, "C4-7C-8D-6A-00-01", 0, "fs", {}}}, "configuration of device type [expected=ble] but [actual=fs]"},
      {{Ble(1, "C4:7C:8D:6A:00:01"), Ble(2, "c4:7c:8d:6a:00:01")},
       "duplicated endpoint arrived in configuration c4:7c:8d:6a:00:01"},
      {{Ble(1, "C4:7C:8D:6A:00:01"), Ble(1, "C4:7C:8D:6A:00:02")}, "duplicated endpoint arrived in configuration 1"},
      {{{1, "C4:7C:8D:6A:00:01", 1, "ble", {}}},
       "configuration of device id to use with this ep is different then 0 1"},
      {{{1, "C4:7C:8D:6A:00:01", 0, "BLE", {}}}, "configuration of device type [expected=ble] but [actual=BLE]"},
      {{{1, "C4:7C:8D:6A:00:01", 0, "ble", bad_mode}}, "invalid work mode: work mode: sleepy is not supported"},
  };
  for (const Case& c : cases) {
    Error error = CheckEndpointList(c.list);
    // Success must match an empty expected message, and the message text must match as well.
    EXPECT_EQ(error.ok(), c.message.empty()) << c.message;
    EXPECT_EQ(error.message(), c.message);
  }
}

}  // namespace
}  // namespace tyvo::configurator::models
