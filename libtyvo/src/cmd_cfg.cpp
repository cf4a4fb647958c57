#include "libtyvo/src/cmd_cfg.h"

namespace tyvo::cmd_cfg {

using packet::attr;

namespace {

// Keys 0 to 2 carry a 16-bit value in P1 (P0 = 0); the others carry their bytes as data.
bool is_word_setting(packet::SetCfgParam key) { return key <= packet::SETCFG_SET_S2S_DURATION; }

// Room for the value in one message: the opcode, attribute and data-length pairs and the data
// control word come first.
constexpr size_t kMaxData = packet::kMaxPayload - 14;

packet::Attr attribute_of(packet::SetCfgParam key) {
  switch (key) {
    case packet::SETCFG_SET_FREQ: return attr(packet::CORV_ATTR_SAMPLE_SETTING_FREQ);
    case packet::SETCFG_SET_DURATION: return attr(packet::CORV_ATTR_SAMPLE_SETTING_DURATION);
    case packet::SETCFG_SET_S2S_DURATION: return attr(packet::CORV_ATTR_SAMPLE_SETTING_S2S);
    case packet::SETCFG_SET_CLOCK: return attr(packet::CORV_ATTR_EP_CLOCK);
    case packet::SETCFG_SET_MOTION_DETECT: return attr(packet::CORV_ATTR_MOTION_DETECTION_CONFIG);
    case packet::SETCFG_SET_ADXL362: return attr(packet::CORV_ATTR_ADXL362_CONFIG);
    case packet::SETCFG_SET_SAMPLE_SENSORS: return attr(packet::CORV_ATTR_SAMPLE_SENSORS);
  }
  return attr(packet::CORV_ATTR_SAMPLE_SETTING_DURATION);  // unreachable: keys are checked
}

}  // namespace

std::optional<packet::SetCfgParam> checked_param(uint8_t key, bool set_get, std::span<const uint8_t> data) {
  if (key > packet::SETCFG_SET_SAMPLE_SENSORS || data.size() > kMaxData) return std::nullopt;
  const auto param = static_cast<packet::SetCfgParam>(key);
  if (set_get && is_word_setting(param) && !cmd::first_two(data)) return std::nullopt;
  return param;
}

packet::Qomb CmdCfg::request() const {
  auto request = packet::Qomb::request(set_get ? packet::QOMB_OPCODE_SET : packet::QOMB_OPCODE_GET, attribute_of(key));
  if (is_word_setting(key)) {
    request.set_param(0, 0);
    if (set_get) request.set_param(1, cmd::first_two(data).value_or(0));
  } else if (set_get) {
    request.set_data(data);
  }
  return request;
}

errors::Result<endpoint::EndpointCfgResult> CmdCfg::result_from(const packet::Qomb& reply) const {
  if (!cmd::status_ok(reply)) return endpoint::EndpointCfgResult{{}, 0};
  return endpoint::EndpointCfgResult{reply.data, 1};
}

}  // namespace tyvo::cmd_cfg
