// The endpoint's uptime, battery voltage and temperature, one GET each.
#ifndef TYVO_CMD_STATUS_H_
#define TYVO_CMD_STATUS_H_

#include "cmd.h"
#include "endpoint_records.h"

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

#endif  // TYVO_CMD_STATUS_H_
