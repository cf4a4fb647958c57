// The endpoint's uptime, battery voltage and temperature, one GET each.
#pragma once

#include "libtyvo/src/cmd.h"
#include "libtyvo/src/endpoint_records.h"

namespace tyvo::cmd_status {

class CmdStatus final : public cmd::CmdBase<endpoint::EndpointStatus> {
 public:
  explicit CmdStatus(cmd::ReplyTx<endpoint::EndpointStatus> tx) : CmdBase(std::move(tx)) {}

  bool store_result(packet::Qomb reply) override;
  std::optional<cmd::Bytes> next() override;

 private:
  endpoint::EndpointStatus result;
};

}  // namespace tyvo::cmd_status
