// EndpointState: what the node last saw of one endpoint, stored as JSON in the bucket
// "nodeState" under the endpoint ID and embedded in the state report; and the decoders of
// the stored records and of the network-information program's output.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "agent/pubsub/messages.h"
#include "libs/base/error.h"

namespace tyvo::node_state {

inline constexpr const char* kStateBucket = "nodeState";

struct EndpointState {
  std::string Addr;
  std::int32_t EndpointNum = 0;  // filled in the report only; stored as 0
  std::int64_t LastCommunicated = 0;
  std::int64_t LastConsumed = 0;
  double LastBatteryReading = 0;
  std::string FWVersion;
  std::int64_t UpTime = 0;
};

// Keys in field order.
nlohmann::ordered_json ToJson(const EndpointState& state);

// A stored record. Null and unknown members are left aside; a member of the wrong JSON type,
// or a number that does not fit its field, makes the whole record an error, as does a text
// that is not a JSON object.
Result<EndpointState> DecodeEndpointState(std::string_view text);

// The network-information program's output, as far as it decodes: its text members (null
// members left aside), and the error that makes it undecodable: not a JSON object, or the
// first member that is not a text.
struct DecodedPlatformData {
  std::map<std::string, std::string> values;
  Error error;
};
DecodedPlatformData DecodePlatformData(std::string_view text);

// The record after an endpoint-connected event: address, firmware version and last contact
// from the event; battery, consumption and uptime from its values when present with the
// right type.
void ApplyConnectedEvent(EndpointState& state, const pubsub::EpConnectedEventData& event);

}  // namespace tyvo::node_state
