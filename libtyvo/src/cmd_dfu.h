// Firmware update: START with the image length and digest, the image in packets of 512 bytes,
// then DONE, whose reply decides the outcome.
#pragma once

#include "libtyvo/src/cmd.h"

namespace tyvo::cmd_dfu {

inline constexpr size_t kPacketSize = 512;

// Whether a transfer can be described on the wire: packet indices are 16 bits (at most 32 MiB
// of image) and the digest travels as the data of one message. The caller answers false with
// BadParamsError before any command is built.
bool transfer_fits(std::span<const uint8_t> image, std::span<const uint8_t> sha256);

class CmdDfu final : public cmd::CmdBase<bool> {
 public:
  CmdDfu(cmd::ReplyTx<bool> tx, cmd::Bytes data, cmd::Bytes sha256);

  bool store_result(packet::Qomb reply) override;
  std::optional<cmd::Bytes> next() override;

 private:
  uint32_t num_packets;
  cmd::Bytes data;
  cmd::Bytes sha256;
};

}  // namespace tyvo::cmd_dfu
