// The binding's copies of the library's records, in the agent's own memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "libs/base/duration.h"
#include "libs/timestamp/timestamp.h"

namespace tyvo::binding {

using Bytes = std::vector<std::uint8_t>;
using timestamp::Timestamp;

struct TrapReason {
  std::uint8_t MachineOn = 0;
  std::uint8_t MachineOff = 0;
  std::uint8_t SamplesReady = 0;
  std::uint8_t LogEventsReady = 0;
};

// The defaulted == compares these three strings field by field, and EndpointInfo's equality relies
// on it.
struct EndpointRevision {
  std::string Name;
  std::string HwRevision;
  std::string FwVersion;
  friend bool operator==(const EndpointRevision&, const EndpointRevision&) = default;
};

struct EndpointSensor {
  std::uint8_t Num = 0;
  std::uint8_t SensorType = 0;
  std::uint8_t Axis = 0;
  friend bool operator==(const EndpointSensor&, const EndpointSensor&) = default;
};

// UUID holds raw bytes rather than text. The defaulted == compares every field, including Sensors
// element by element, which lets the tests check copies.
struct EndpointInfo {
  Bytes UUID;
  std::string Name;
  std::string EndpointType;
  EndpointRevision Revision;
  std::vector<EndpointSensor> Sensors;
  std::string DriverVersion;
  friend bool operator==(const EndpointInfo&, const EndpointInfo&) = default;
};

struct EndpointStatus {
  std::uint32_t BatteryMv = 0;
  Duration Uptime{0};
  std::int16_t Temperature = 0;
};

using SampleStatus = std::uint8_t;

struct Sample {
  Timestamp Time;
  std::uint8_t Sensor = 0;
  float Freq = 0;
  std::uint16_t Temperature = 0;  // whole degrees, a negative one in two's complement
  bool Overflow = false;
  bool Underrun = false;
  SampleStatus Status = 0;
  Bytes Data;
  Duration ConsumptionTime{0};

  // A sample counts as zero when it has no data bytes, whatever its other fields hold, so a
  // default Sample is zero.
  bool IsZero() const { return Data.empty(); }
};

struct LogEvent {
  std::uint16_t EventID = 0;
  Timestamp TimeStamp;
  bool Overflow = false;
  bool IsLast = false;
  Bytes Data;
};

// Same fields, widths and order as the agent's settings records; this order is the byte layout.
struct MotionDetectionCfg {
  std::uint16_t ActivityThreshold = 0;
  std::uint16_t ActivityTimespan = 0;
  std::uint16_t InactivityThreshold = 0;
  std::uint16_t InactivityTimespan = 0;
  // This is the only single-byte field. EncodeMotionDetection writes field by field, so the record
  // is 17 bytes regardless of the struct's padding.
  std::uint8_t WakeupMode = 0;
  std::uint16_t MachineOnWindow = 0;
  std::uint16_t MachineOnTh = 0;
  std::uint16_t MotionSampleDelay = 0;
  std::uint16_t MotionSampleRoundUp = 0;
  // Defaulted equality lets a decoded record be compared with the one that was encoded.
  friend bool operator==(const MotionDetectionCfg&, const MotionDetectionCfg&) = default;
};

// Four single-byte settings, written and read in this order by EncodeAdxl362 and DecodeAdxl362.
struct Adxl362Cfg {
  std::uint8_t ODR = 0;
  std::uint8_t Range = 0;
  std::uint8_t HalfBW = 0;
  std::uint8_t LowNoise = 0;
  friend bool operator==(const Adxl362Cfg&, const Adxl362Cfg&) = default;
};

struct SampleSensorsCfg {
  // Written as two bytes, low first, so 0x1F is written as 0x1F 0x00.
  std::uint16_t SensorsBitmap = 0;
  friend bool operator==(const SampleSensorsCfg&, const SampleSensorsCfg&) = default;
};

struct Stats {
  std::uint64_t BytesSent = 0;
  std::uint64_t BytesReceived = 0;
  std::uint64_t TotalBytesSent = 0;
  std::uint64_t TotalBytesReceived = 0;
  friend bool operator==(const Stats&, const Stats&) = default;
};

}  // namespace tyvo::binding
