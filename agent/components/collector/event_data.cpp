/*
 * Builds the bus payloads of an endpoint's wake-up: the connection event with its values map, log
 * events with their bytes as text, the overflow event, and the text form of a values map used in
 * log lines.
 */
#include "agent/components/collector/event_data.h"

#include <chrono>

#include "libs/base/text.h"

namespace tyvo::collector {

pubsub::EpConnectedEventData BasicEventData(const std::string& endpoint_id, const acquisition::EndpointInfo& info,
                                            const acquisition::EndpointStatus& status, int rssi) {
  pubsub::EpConnectedEventData event;
  event.EventType = pubsub::kEpConnectedEventType;
  event.Address = endpoint_id;
  // Stamped with the wall-clock time of building the event, in whole seconds.
  event.EventTime =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Only the first revision is reported; with none, both fields stay empty.
  if (!info.Revisions.empty()) {
    event.HWRevision = info.Revisions.front().HWRevision;
    event.FWVersion = info.Revisions.front().FWVersion;
  }
  // A zero RSSI, like a zero battery voltage below, is left out of the map rather than sent as 0.
  if (rssi != 0) event.Values["bleRSSI"] = rssi;
  event.Values["upTimeSec"] =
      static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(status.Uptime).count());
  event.Values["isNormalTermination"] = true;
  event.Values["temperature"] = acquisition::ShortestDouble(status.Temp);
  if (status.BatteryVoltage != 0) event.Values["batteryMv"] = static_cast<double>(status.BatteryVoltage);
  return event;
}

std::shared_ptr<pubsub::EpLogEventData> LogEventData(const std::string& endpoint_id,
                                                     const acquisition::EpLogEvent& event) {
  auto data = std::make_shared<pubsub::EpLogEventData>();
  data->EventType = pubsub::kEpLogEventType;
  data->Address = endpoint_id;
  data->EventID = event.EventID;
  data->EventTime = event.Time.Unix();
  // Each byte is appended as a comma and unpadded lowercase hex: bytes 0x05 and 0xFF give
  // ",0x5,0xff"; no bytes give an empty string.
  for (std::uint8_t byte : event.Data) data->Data += Format(",0x%x", byte);
  return data;
}

std::shared_ptr<pubsub::EpLogEventData> OverflowEventData(const std::string& endpoint_id,
                                                          const acquisition::EpLogEvent& event) {
  // An overflow is reported as event ID 3 with the original event's time and no data or flags.
  return LogEventData(endpoint_id, acquisition::EpLogEvent{3, false, false, event.Time, {}});
}

// Writes "map[key:value ...]" in the iteration order of values with single spaces between entries;
// strings appear unquoted, floating numbers through %v (3000.0 shows as 3000), and anything else
// as its JSON dump.
std::string ValuesText(const EventValues& values) {
  std::string out = "map[";
  bool first = true;
  for (const auto& [key, value] : values) {
    if (!first) out += ' ';
    first = false;
    out += key;
    out += ':';
    if (value.is_string()) {
      out += value.get<std::string>();
    } else if (value.is_number_float()) {
      out += Format("%v", value.get<double>());
    } else {
      out += value.dump();
    }
  }
  return out + "]";
}

}  // namespace tyvo::collector
