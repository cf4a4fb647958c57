/*
 * Reads three endpoint values with one GET each, in the fixed order of kAttributes, and uses the
 * base's state counter as the index of the attribute whose reply is awaited. next builds the GET
 * for that index. store_result decodes the reply into the matching field and advances the index.
 * The third reply delivers the finished record.
 */
#include "libtyvo/src/cmd_status.h"

#include <iterator>

namespace tyvo::cmd_status {

using packet::attr;

namespace {

// The order matters: store_result's case 0, 1 and 2 assume uptime, battery, temperature.
constexpr packet::Ctrl kAttributes[] = {packet::CORV_ATTR_EP_UPTIME, packet::CORV_ATTR_EP_BATTERY,
                                        packet::CORV_ATTR_EP_TEMPERATURE};

}  // namespace

std::optional<cmd::Bytes> CmdStatus::next() {
  // Past the third attribute there is nothing left to ask.
  if (state >= std::size(kAttributes)) return std::nullopt;
  return packet::Qomb::request(packet::QOMB_OPCODE_GET, attr(kAttributes[state])).get_payload();
}

bool CmdStatus::store_result(packet::Qomb reply) {
  if (state >= std::size(kAttributes)) return false;
  // The data is a little-endian number of any length; the field keeps its low bits.
  const uint64_t value = cmd::status_ok(reply) ? bytes::low_bits_le(reply.data) : 0;
  // The post-increment moves on before returning, so the next call to next() asks for the
  // following attribute. A failed read stores 0 and does not stop the others.
  switch (state++) {
    case 0: result.uptime_sec = static_cast<uint32_t>(value); return false;
    case 1: result.battery_mv = static_cast<uint32_t>(value); return false;
    // The low 16 bits are read as signed. For example, data F6 FF gives 0xFFF6, which is -10.
    default: result.temperature = static_cast<int16_t>(static_cast<uint16_t>(value)); return deliver(result);
  }
}

}  // namespace tyvo::cmd_status
