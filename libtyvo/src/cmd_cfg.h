// Reads or writes one configuration value of the endpoint, selected by its key.
#pragma once

#include <optional>

#include "libtyvo/src/cmd.h"
#include "libtyvo/src/endpoint_records.h"

namespace tyvo::cmd_cfg {

// The configuration parameter of `key`, or none when the call cannot be made: a key outside
// the defined set, a write of a 16-bit setting (keys 0 to 2) with fewer than two bytes, or
// more data than one message carries.
// The caller answers none with BadParamsError before any command is built.
std::optional<packet::SetCfgParam> checked_param(uint8_t key, bool set_get, std::span<const uint8_t> data);

class CmdCfg final : public cmd::SingleExchange<endpoint::EndpointCfgResult> {
 public:
  CmdCfg(cmd::ReplyTx<endpoint::EndpointCfgResult> tx, packet::SetCfgParam key, cmd::Bytes data, bool set_get)
      : SingleExchange(std::move(tx)), key(key), data(std::move(data)), set_get(set_get) {}

 private:
  packet::Qomb request() const override;
  errors::Result<endpoint::EndpointCfgResult> result_from(const packet::Qomb& reply) const override;

  packet::SetCfgParam key;
  cmd::Bytes data;
  bool set_get;
};

}  // namespace tyvo::cmd_cfg
