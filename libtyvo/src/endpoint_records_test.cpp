/*
 * Checks the endpoint byte counters, the debug text of the records and the mapping from status
 * codes to error kinds. The debug helper renders any value through its operator<<, so the expected
 * strings show the exact output format.
 */
#include "libtyvo/src/endpoint_records.h"

#include <gtest/gtest.h>

#include <sstream>

#include "libtyvo/src/errors.h"

namespace tyvo::endpoint {
namespace {

template <class T>
std::string debug(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

TEST(EndpointStats, CountsConnectionAndLifetime) {
  // The values go to the fields in declaration order: sent 1, received 2, total sent 3, total
  // received 4. add_sent(5) gives 6 and 8 and leaves both received counters alone.
  EndpointStats stats{1, 2, 3, 4};
  stats.add_sent(5);
  EXPECT_EQ(stats.bytes_sent, 6u);
  EXPECT_EQ(stats.bytes_received, 2u);
  EXPECT_EQ(stats.total_bytes_sent, 8u);
  EXPECT_EQ(stats.total_bytes_received, 4u);
  // BytesReceived{10} takes received from 2 to 12 and its total from 4 to 14. BytesSent{1} takes
  // sent from 6 to 7 and its total from 8 to 9.
  apply(stats, BytesReceived{10});
  apply(stats, BytesSent{1});
  EXPECT_EQ(stats.bytes_received, 12u);
  EXPECT_EQ(stats.total_bytes_sent, 9u);
  stats.reset();
  EXPECT_EQ(stats.bytes_sent, 0u);
  EXPECT_EQ(stats.bytes_received, 0u);
  EXPECT_EQ(stats.total_bytes_sent, 9u);
  EXPECT_EQ(stats.total_bytes_received, 14u);
  // UINT64_MAX plus 2 wraps around to 1 rather than saturating.
  EndpointStats wrap{UINT64_MAX, 0, UINT64_MAX, 0};
  wrap.add_sent(2);
  EXPECT_EQ(wrap.bytes_sent, 1u);
}

TEST(Records, DebugFormsListFieldsInOrder) {
  EXPECT_EQ(debug(WorkMode{2, 1}), "WorkMode { work_mode: 2, status: 1 }");
  EXPECT_EQ(debug(ProdLifeCycle{3, true}), "ProdLifeCycle { stage: 3, success: true }");
  EXPECT_EQ(debug(EndpointCfgResult{{1, 2}, 1}), "EndpointCfgResult { result: [1, 2], status: 1 }");
  EndpointInfo info;
  info.name = "ep";
  // {0, 5, 1} fills num, sensor_type and axis. Unset strings print as "", the empty uuid prints as
  // [], and the nested Revision prints inline.
  info.sensors = {{0, 5, 1}};
  EXPECT_EQ(debug(info),
            "EndpointInfo { uuid: [], name: \"ep\", endpoint_type: \"\", revision: Revision { name: \"\", "
            "hw_revision: \"\", fw_version: \"\" }, sensors: [SensorInfo { num: 0, sensor_type: 5, axis: 1 }], "
            "driver_version: \"\" }");
}

TEST(Errors, KindsCarryTheirCodeTextAndName) {
  struct Case {
    uint8_t code;
    const char* text;
    const char* name;
  };
  // Each of the five kinds must round-trip its code and carry its description and its debug name.
  const Case cases[] = {
      {errors::NOT_READY, "endpoint is not ready", "NotReadyError"},
      {errors::TIMEOUT, "command timeout", "TimeoutError"},
      {errors::CONNECTION_LOST, "connection lost", "ConnectionLostError"},
      {errors::BAD_PARAMS, "bad parameters", "BadParamsError"},
      {errors::NOT_SUPPORTED, "not supported", "NotSupportedError"},
  };
  for (const Case& c : cases) {
    const auto error = errors::from_code(c.code);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->get_type(), c.code);
    EXPECT_EQ(debug(*error), c.text);
    EXPECT_EQ(error->debug_name(), c.name);
  }
  // SUCCESS has no error kind, and neither does a code outside the table, such as 6.
  EXPECT_FALSE(errors::from_code(errors::SUCCESS));
  EXPECT_FALSE(errors::from_code(6));
}

}  // namespace
}  // namespace tyvo::endpoint
