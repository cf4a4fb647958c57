/*
 * Decodes "cfg.toml" into FilesystemEndpointCfg. ReadSettings and ParseSettings each obtain a TOML
 * table and pass it to DecodeSettings. DecodeSettings decodes into a SettingsRecord through the
 * DecodeFields tuples, which pair key names with fields. The two unsigned 64-bit values go through
 * signed intermediates, so that negative input can be rejected before the cast.
 */
#include "agent/components/collector/acquisition/fs/settings_file.h"

#include <tuple>

#include "agent/config/decode.h"
#include "agent/config/toml_reader.h"

namespace tyvo::acquisition {

// Key-to-field pairs for each entry of the revisions array; every DecodeFields overload gives
// config::Decode the key list of one decoded type.
inline auto DecodeFields(Revision& r) {
  using config::Field;
  return std::tuple(Field{"name", r.Name}, Field{"hw_revision", r.HWRevision}, Field{"fw_version", r.FWVersion});
}

namespace fs {

const char kSettingsFileName[] = "cfg.toml";

// Key-to-field pairs for each table under sensors; a key left out keeps its zero or empty value.
inline auto DecodeFields(FilesystemSensorCfg& s) {
  using config::Field;
  return std::tuple(Field{"cron", s.Cron}, Field{"freq", s.Freq});
}

namespace {

// The file as it is decoded; unsigned 64-bit keys are read as signed ones first.
struct SettingsRecord {
  FilesystemEndpointCfg cfg;
  // Decoded here instead of into cfg's unsigned field, so that a negative integer stays
  // detectable; the tuple below never names DatagramOverheadBytes or BatteryVoltage directly.
  std::int64_t datagram_overhead_bytes = 0;
  std::int64_t battery_voltage = 0;
};

inline auto DecodeFields(SettingsRecord& r) {
  using config::Field;
  FilesystemEndpointCfg& c = r.cfg;
  return std::tuple(
      Field{"revisions", c.Revisions}, Field{"ctrl_cmd_duration", c.CtrlCmdDuration},
      Field{"sample_cmd_duration", c.SampleCmdDuration},
      Field{"cmd_duration_variation_percent", c.CmdDurationVariationPercent}, Field{"retry_percent", c.RetryPercent},
      Field{"retry_overhead", c.RetryOverhead}, Field{"cmd_connection_lost_percent", c.CmdConnectionLostPercent},
      Field{"cmd_timeout_percent", c.CmdTimeoutPercent}, Field{"datagram_overhead_bytes", r.datagram_overhead_bytes},
      Field{"sleep_duration", c.SleepDuration}, Field{"battery_voltage", r.battery_voltage},
      Field{"battery_hourly_degredation_percent", c.BatteryHourlyDegPercent}, Field{"temp", c.Temp},
      Field{"temp_deviation_percent", c.TempDeviationPercent}, Field{"sensors", c.Sensors});
}

}  // namespace

Result<FilesystemEndpointCfg> ReadSettings(const std::string& path) {
  auto table = config::ReadTomlFile(path + "/" + kSettingsFileName);
  if (!table.ok()) return table.error();
  return DecodeSettings(std::move(table).value());
}

Result<FilesystemEndpointCfg> ParseSettings(std::string_view text) {
  auto table = config::ParseToml(text, kSettingsFileName);
  if (!table.ok()) return table.error();
  return DecodeSettings(std::move(table).value());
}

Result<FilesystemEndpointCfg> DecodeSettings(config::Value::Table table) {
  SettingsRecord record;
  // Passing the file name lets decode errors name the file.
  Error error = config::Decode(config::Value(std::move(table)), record, kSettingsFileName);
  if (!error.ok()) return error;
  // Checked before the casts below; battery_voltage = -1, for example, fails here instead of
  // wrapping to 18446744073709551615.
  if (record.datagram_overhead_bytes < 0 || record.battery_voltage < 0) {
    return Error(std::string(kSettingsFileName) + ": byte counts and voltages cannot be negative");
  }
  record.cfg.DatagramOverheadBytes = static_cast<std::uint64_t>(record.datagram_overhead_bytes);
  record.cfg.BatteryVoltage = static_cast<std::uint64_t>(record.battery_voltage);
  return record.cfg;
}

}  // namespace fs
}  // namespace tyvo::acquisition
