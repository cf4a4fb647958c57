// The emulated endpoint's settings file "cfg.toml": timings, failure chances, byte overheads,
// battery and temperature, and one schedule per sensor.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "agent/components/collector/acquisition/common/records.h"
#include "agent/config/value.h"
#include "libs/base/duration.h"
#include "libs/base/error.h"

namespace tyvo::acquisition::fs {

struct FilesystemSensorCfg {
  std::string Cron;       // when a sample is queued
  std::int64_t Freq = 0;  // Hz, reported with its samples
};

struct FilesystemEndpointCfg {
  std::vector<Revision> Revisions;
  Duration CtrlCmdDuration{0};
  Duration SampleCmdDuration{0};
  float CmdDurationVariationPercent = 0;
  float RetryPercent = 0;
  Duration RetryOverhead{0};
  float CmdConnectionLostPercent = 0;
  float CmdTimeoutPercent = 0;
  std::uint64_t DatagramOverheadBytes = 0;
  Duration SleepDuration{0};
  std::uint64_t BatteryVoltage = 0;   // millivolts
  float BatteryHourlyDegPercent = 0;  // read, not applied
  float Temp = 0;
  float TempDeviationPercent = 0;
  std::map<std::string, FilesystemSensorCfg> Sensors;  // by sensor number in decimal
};

extern const char kSettingsFileName[];  // "cfg.toml"

// Reads the settings file of the endpoint folder `path`. Missing keys keep their zero value; a
// malformed file or value is an error.
Result<FilesystemEndpointCfg> ReadSettings(const std::string& path);
// The same for the text of a settings file.
Result<FilesystemEndpointCfg> ParseSettings(std::string_view text);
Result<FilesystemEndpointCfg> DecodeSettings(config::Value::Table table);

}  // namespace tyvo::acquisition::fs
