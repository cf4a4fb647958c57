#include "libtyvo/src/cmd_logevent.h"

#include "libtyvo/src/log.h"

namespace tyvo::cmd_logevent {

std::optional<cmd::Bytes> CmdLogEvent::next() {
  if (state != 0) return std::nullopt;
  return packet::Qomb::request(packet::QOMB_OPCODE_GET, packet::attr(packet::CORV_ATTR_EP_GET_LOG_EVENT)).get_payload();
}

bool CmdLogEvent::store_result(packet::Qomb reply) {
  if (state != 0) return false;
  state = 1;
  const uint16_t status = reply.status_value();
  if (status == kCmdErrorStatus) {
    result.cmd_error = 1;
  } else if (status != packet::QOMB_STATUS_OK) {
    result.status = errors::BAD_PARAMS;
  } else {
    // P0 is the event id, P1 to P4 the time value from its lowest 16 bits up; each one that
    // is missing counts as 0 and marks the record bad.
    auto required = [&](uint8_t k) -> uint64_t {
      const auto value = reply.get_param(k);
      if (!value) result.status = errors::BAD_PARAMS;
      return value.value_or(0);
    };
    result.event_id = static_cast<uint16_t>(required(0));
    for (uint8_t k = 1; k <= 4; ++k) result.timestamp_ms |= required(k) << (16 * (k - 1));
    result.event_status = reply.get_param(5).value_or(0);
    result.data = std::move(reply.data);
  }
  const uint16_t event_id = result.event_id;
  const uint64_t timestamp_ms = result.timestamp_ms;
  const size_t data_size = result.data.size();
  const unsigned cmd_error = result.cmd_error;
  if (deliver(std::move(result))) {
    log::debug("tyvo::cmd_logevent", "result. event_id ", event_id, ", timestamp_ms ", timestamp_ms, ", data_size ",
               data_size, ", cmd_error ", cmd_error);
  }
  return true;
}

}  // namespace tyvo::cmd_logevent
