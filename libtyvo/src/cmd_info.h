// The endpoint's identity: name, type, uuid, firmware version, sensors and hardware type,
// read with one GET per attribute (and per sensor).
#pragma once

#include <optional>
#include <vector>

#include "libtyvo/src/cmd.h"
#include "libtyvo/src/endpoint_records.h"

namespace tyvo::cmd_info {

class CmdInfo final : public cmd::CmdBase<endpoint::EndpointInfo> {
 public:
  explicit CmdInfo(cmd::ReplyTx<endpoint::EndpointInfo> tx) : CmdBase(std::move(tx)) {}

  bool store_result(packet::Qomb reply) override;
  std::optional<cmd::Bytes> next() override;

 private:
  // Moves the sensor cursor on; past the last sensor it starts again at 0 in the next state.
  void next_sensor();
  bool complete();

  uint16_t sensor = 0;
  endpoint::EndpointInfo result;
  uint16_t num_of_sensors = 0;
  // One entry per sensor asked; a failed reply leaves its entry empty.
  std::vector<std::optional<uint16_t>> sensor_type;
  std::vector<std::optional<uint16_t>> sensor_orientation;
  cmd::Bytes fw_version;
};

// "aa.bb.dd.cc" from the four firmware-version bytes aa bb cc dd; "error" for any other length.
std::string format_fw_version(std::span<const uint8_t> raw);

}  // namespace tyvo::cmd_info
