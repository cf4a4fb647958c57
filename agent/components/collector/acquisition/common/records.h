// What the agent learns about an endpoint, real or emulated: identity, status, samples, log
// events, readiness reasons and the metrics reported for it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/components/collector/acquisition/common/sensor.h"
#include "libs/base/duration.h"
#include "libs/timestamp/timestamp.h"

namespace tyvo::acquisition {

using timestamp::Timestamp;
using Bytes = std::vector<std::uint8_t>;

// "ble" (an adapter of the node) or "fs" (emulated endpoints).
using DeviceType = std::string;
inline constexpr std::string_view kDeviceTypeBle = "ble";
inline constexpr std::string_view kDeviceTypeFs = "fs";

struct SensorInfo {
  int Num = 0;
  SensorType Type;
  SensorAxis Axis;

  friend bool operator==(const SensorInfo&, const SensorInfo&) = default;
};

struct Revision {
  std::string Name;
  std::string HWRevision;
  std::string FWVersion;

  friend bool operator==(const Revision&, const Revision&) = default;
};

struct EndpointInfo {
  std::string UUID;
  std::string Name;
  std::string Type;
  std::vector<Revision> Revisions;
  std::vector<SensorInfo> Sensors;
  std::string DriverVersion;

  // The identity as a few lines for logs.
  std::string String() const;

  friend bool operator==(const EndpointInfo&, const EndpointInfo&) = default;
};

struct Metadata {
  int Overflow = 0;
  int Underrun = 0;
  int Bist = 0;

  friend bool operator==(const Metadata&, const Metadata&) = default;
};

struct Sample {
  int Sensor = 0;
  SensorType Type;
  Timestamp Time;         // the endpoint's own time value of the sample
  float Freq = 0;         // Hz
  float Temperature = 0;  // Celsius
  Bytes Data;
  acquisition::Metadata Metadata;

  friend bool operator==(const Sample&, const Sample&) = default;
};

struct EndpointStatus {
  std::uint64_t BatteryVoltage = 0;  // millivolts
  float Temp = 0;
  float MinTemp = 0;
  float MaxTemp = 0;
  Duration Uptime{0};

  // Every field with its name: "{BatteryVoltage:3000 Temp:23.5 MinTemp:21 MaxTemp:24 Uptime:1h0m0s}".
  std::string String() const;

  friend bool operator==(const EndpointStatus&, const EndpointStatus&) = default;
};

struct EpLogEvent {
  std::uint16_t EventID = 0;
  bool Overflow = false;
  bool IsLastEvent = false;
  Timestamp Time;
  Bytes Data;

  // Every field with its name, as EndpointStatus::String.
  std::string String() const;

  friend bool operator==(const EpLogEvent&, const EpLogEvent&) = default;
};

// Why the endpoint woke up.
struct ReadyReason {
  bool MachineOn = false;
  bool MachineOff = false;
  bool SamplesReady = false;
  bool LogEventsReady = false;

  friend bool operator==(const ReadyReason&, const ReadyReason&) = default;
};

struct EndpointStats {
  std::uint64_t SentBytes = 0;
  std::uint64_t ReceivedBytes = 0;
  std::uint64_t TotalSentBytes = 0;
  std::uint64_t TotalReceivedBytes = 0;

  friend bool operator==(const EndpointStats&, const EndpointStats&) = default;
};

struct EndpointDfuResult {
  int Success = 0;  // 1 when the endpoint accepted the image
};

struct SensorMetrics {
  int Num = 0;
  SensorType Type;
  SensorAxis Axis;
  Timestamp LastSample;
  int QueuedSamples = 0;

  friend bool operator==(const SensorMetrics&, const SensorMetrics&) = default;
};

struct EndpointMetrics {
  int Num = 0;
  std::string ID;
  DeviceType Type;
  std::string Device;
  bool IsReady = false;
  Timestamp LastReady;
  std::vector<Revision> Revisions;
  std::vector<SensorMetrics> Sensors;
  std::string Name;
  std::string UUID;
  std::uint64_t Battery = 0;
  float Temperature = 0;
  std::uint64_t NodeSentBytes = 0;
  std::uint64_t NodeReceivedBytes = 0;
  std::uint64_t NodeTotalSentBytes = 0;
  std::uint64_t NodeTotalReceivedBytes = 0;
  std::uint64_t EndpointSentBytes = 0;
  std::uint64_t EndpointReceivedBytes = 0;
  std::uint64_t EndpointTotalSentBytes = 0;
  std::uint64_t EndpointTotalReceivedBytes = 0;
  std::uint64_t RetriesCount = 0;
  std::uint64_t CommandsCompletedCount = 0;
  std::uint64_t TimeoutCount = 0;
  std::uint64_t ConnectionLostCount = 0;
  std::uint64_t EndpointConnectionLostCount = 0;

  friend bool operator==(const EndpointMetrics&, const EndpointMetrics&) = default;
};

// JSON forms; keys in declaration order. Sensor kinds and axes are written as their texts.
void to_json(nlohmann::ordered_json& j, const Revision& r);
void to_json(nlohmann::ordered_json& j, const SensorInfo& s);
void to_json(nlohmann::ordered_json& j, const EndpointInfo& info);
void to_json(nlohmann::ordered_json& j, const SensorMetrics& s);
void to_json(nlohmann::ordered_json& j, const EndpointMetrics& m);

// A 32-bit float as the JSON number of its shortest text (23.4f is written 23.4, not
// 23.399999618530273).
double ShortestDouble(float value);

}  // namespace tyvo::acquisition
