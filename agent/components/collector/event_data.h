// The records the collector reports about an endpoint on the bus: the connection event (type 9)
// and the log event (type 10), and the text form of a connection event's values.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/components/collector/acquisition/common/records.h"
#include "agent/pubsub/messages.h"

namespace tyvo::collector {

using EventValues = std::map<std::string, nlohmann::json>;

// The connection event as a readiness event leaves it: "bleRSSI" (when the RSSI is not 0),
// "upTimeSec", "isNormalTermination" true, "temperature", "batteryMv" (when the voltage is not
// 0). Hardware revision and firmware version come from the info's first revision; an info
// without revisions leaves them empty.
pubsub::EpConnectedEventData BasicEventData(const std::string& endpoint_id, const acquisition::EndpointInfo& info,
                                            const acquisition::EndpointStatus& status, int rssi);

// The log event; its data bytes as ",0x5,0xff".
std::shared_ptr<pubsub::EpLogEventData> LogEventData(const std::string& endpoint_id,
                                                     const acquisition::EpLogEvent& event);
// The overflow event that follows a log event with its overflow flag set.
std::shared_ptr<pubsub::EpLogEventData> OverflowEventData(const std::string& endpoint_id,
                                                          const acquisition::EpLogEvent& event);

// "map[batteryMv:3000 isNormalTermination:true ...]": keys sorted, values in their plain form
// (floats in their shortest form, as %v writes them).
std::string ValuesText(const EventValues& values);

}  // namespace tyvo::collector
