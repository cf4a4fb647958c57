// Reads the endpoint's next log event.
#pragma once

#include "libtyvo/src/cmd.h"
#include "libtyvo/src/endpoint_records.h"

namespace tyvo::cmd_logevent {

// The reply status by which the endpoint reports a command error.
inline constexpr uint16_t kCmdErrorStatus = 0x100;

class CmdLogEvent final : public cmd::CmdBase<endpoint::EndpointLogEventResult> {
 public:
  explicit CmdLogEvent(cmd::ReplyTx<endpoint::EndpointLogEventResult> tx) : CmdBase(std::move(tx)) {}

  bool store_result(packet::Qomb reply) override;
  std::optional<cmd::Bytes> next() override;

 private:
  endpoint::EndpointLogEventResult result;
};

}  // namespace tyvo::cmd_logevent
