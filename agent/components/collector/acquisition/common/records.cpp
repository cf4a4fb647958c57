/*
 * Builds the log texts and the ordered JSON forms of endpoint records. The JSON writers for
 * EndpointInfo and EndpointMetrics pass their Revision, SensorInfo and SensorMetrics vectors to
 * the nlohmann library, which calls the matching to_json here for each element. Sensor kinds and
 * axes are written as their names. Floats go through ShortestDouble before formatting or encoding,
 * so 23.4f appears as 23.4.
 */
#include "agent/components/collector/acquisition/common/records.h"

#include <charconv>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "libs/base/text.h"

namespace tyvo::acquisition {

std::string EndpointStatus::String() const {
  return Format("{BatteryVoltage:%d Temp:%v MinTemp:%v MaxTemp:%v Uptime:%v}", BatteryVoltage, ShortestDouble(Temp),
                ShortestDouble(MinTemp), ShortestDouble(MaxTemp), Uptime);
}

std::string EpLogEvent::String() const {
  return Format("{EventID:%d Overflow:%v IsLastEvent:%v Time:%v Data:%v}", EventID, Overflow, IsLastEvent, Time, Data);
}

std::string EndpointInfo::String() const {
  std::string out = Format("\n|| %s - %s - %s - %s\n", UUID, Name, Type, DriverVersion);
  for (const Revision& r : Revisions) out += Format("|| %s - %s - %s\n", r.Name, r.FWVersion, r.HWRevision);
  for (const SensorInfo& s : Sensors) out += Format("|| %d - %s - %s\n", s.Num, s.Type.String(), s.Axis.String());
  return out;
}

double ShortestDouble(float value) {
  char text[32];
  // One byte is held back for the terminator that strtod needs.
  auto [end, ec] = std::to_chars(text, text + sizeof(text) - 1, value);
  // If the conversion fails, the plain widened value is returned.
  if (ec != std::errc()) return value;
  *end = '\0';
  return std::strtod(text, nullptr);
}

void to_json(nlohmann::ordered_json& j, const Revision& r) {
  j = nlohmann::ordered_json::object();
  j["name"] = r.Name;
  // Empty revision fields are left out rather than written as empty strings, while name is always
  // written.
  if (!r.HWRevision.empty()) j["hw_revision"] = r.HWRevision;
  if (!r.FWVersion.empty()) j["fw_version"] = r.FWVersion;
}

void to_json(nlohmann::ordered_json& j, const SensorInfo& s) {
  j = nlohmann::ordered_json{{"num", s.Num}, {"type", s.Type.MarshalText()}, {"axis", s.Axis.MarshalText()}};
}

void to_json(nlohmann::ordered_json& j, const EndpointInfo& info) {
  j = nlohmann::ordered_json::object();
  j["uuid"] = info.UUID;
  j["name"] = info.Name;
  j["type"] = info.Type;
  j["revisions"] = info.Revisions;
  j["sensors"] = info.Sensors;
  j["driver_version"] = info.DriverVersion;
}

void to_json(nlohmann::ordered_json& j, const SensorMetrics& s) {
  j = nlohmann::ordered_json::object();
  j["num"] = s.Num;
  j["type"] = s.Type.MarshalText();
  // Axis code 0 means not given, so the key is left out.
  if (s.Axis.code != 0) j["axis"] = s.Axis.MarshalText();
  j["last_sample_time"] = s.LastSample.Unix();
  j["queued_samples_count"] = s.QueuedSamples;
}

void to_json(nlohmann::ordered_json& j, const EndpointMetrics& m) {
  j = nlohmann::ordered_json::object();
  j["num"] = m.Num;
  j["id"] = m.ID;
  j["type"] = m.Type;
  j["device"] = m.Device;
  j["ready"] = m.IsReady;
  j["last_ready_time"] = m.LastReady.Unix();
  j["revisions"] = m.Revisions;
  j["sensors"] = m.Sensors;
  j["name"] = m.Name;
  j["uuid"] = m.UUID;
  j["battery"] = m.Battery;
  j["temp"] = ShortestDouble(m.Temperature);
  j["node_sent_bytes"] = m.NodeSentBytes;
  j["node_received_bytes"] = m.NodeReceivedBytes;
  j["node_total_sent_bytes"] = m.NodeTotalSentBytes;
  j["node_total_received_bytes"] = m.NodeTotalReceivedBytes;
  j["ep_sent_bytes"] = m.EndpointSentBytes;
  j["ep_received_bytes"] = m.EndpointReceivedBytes;
  j["ep_total_sent_bytes"] = m.EndpointTotalSentBytes;
  j["ep_total_received_bytes"] = m.EndpointTotalReceivedBytes;
  j["retries_count"] = m.RetriesCount;
  j["commands_completed_count"] = m.CommandsCompletedCount;
  j["timeout_count"] = m.TimeoutCount;
  j["connection_lost_count"] = m.ConnectionLostCount;
  j["ep_connection_lost_count"] = m.EndpointConnectionLostCount;
}

}  // namespace tyvo::acquisition
