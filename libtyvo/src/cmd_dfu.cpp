#include "libtyvo/src/cmd_dfu.h"

#include <algorithm>

namespace tyvo::cmd_dfu {

using packet::attr;
using packet::Qomb;

// Room for the digest in the START message, after its opcode, attribute, data-length and three
// parameter pairs and the data control word.
constexpr size_t kMaxDigest = packet::kMaxPayload - 26;

bool transfer_fits(std::span<const uint8_t> image, std::span<const uint8_t> sha256) {
  return image.size() <= (size_t{UINT16_MAX} + 1) * kPacketSize && sha256.size() <= kMaxDigest;
}

CmdDfu::CmdDfu(cmd::ReplyTx<bool> tx, cmd::Bytes data, cmd::Bytes sha256)
    : CmdBase(std::move(tx)),
      num_packets(static_cast<uint32_t>((data.size() + kPacketSize - 1) / kPacketSize)),
      data(std::move(data)),
      sha256(std::move(sha256)) {}

std::optional<cmd::Bytes> CmdDfu::next() {
  if (state == 0) {
    auto request = Qomb::request(packet::QOMB_OPCODE_SET, attr(packet::CORV_ATTR_DFU_START));
    // The endpoint takes the packet count's low byte only; the length travels whole.
    request.set_param(0, num_packets & 0xFF);
    request.set_param(1, static_cast<uint16_t>(data.size() >> 16));
    request.set_param(2, static_cast<uint16_t>(data.size()));
    if (!sha256.empty()) request.set_data(sha256);
    return request.get_payload();
  }
  if (state <= num_packets) {
    const uint32_t index = state - 1;
    auto request = Qomb::request(packet::QOMB_OPCODE_SET, attr(packet::CORV_ATTR_DFU_DATA));
    request.set_param(0, static_cast<uint16_t>(index));
    const size_t begin = size_t{index} * kPacketSize;
    const size_t end = std::min(begin + kPacketSize, data.size());
    request.set_data(cmd::Bytes(data.begin() + begin, data.begin() + end));
    return request.get_payload();
  }
  if (state == num_packets + 1) {
    return Qomb::request(packet::QOMB_OPCODE_SET, attr(packet::CORV_ATTR_DFU_DONE)).get_payload();
  }
  return std::nullopt;
}

bool CmdDfu::store_result(Qomb reply) {
  if (state > num_packets + 1) return false;
  // Replies to START and DATA do not stop the transfer; the reply to DONE decides.
  if (state++ <= num_packets) return false;
  return deliver(cmd::status_ok(reply));
}

}  // namespace tyvo::cmd_dfu
