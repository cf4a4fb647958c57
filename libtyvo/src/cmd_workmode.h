// Reads or sets the endpoint's work mode.
#pragma once

#include "libtyvo/src/cmd.h"
#include "libtyvo/src/endpoint_records.h"

namespace tyvo::cmd_workmode {

// The work-mode codes; commands pass any 16-bit code through unchecked.
enum WorkModeType : uint16_t { Continues = 0, OnDemand = 1, MotionDetection = 2, SampleOnActivity = 3 };

class CmdWorkMode final : public cmd::SingleExchange<endpoint::WorkMode> {
 public:
  CmdWorkMode(cmd::ReplyTx<endpoint::WorkMode> tx, bool set_get, uint16_t work_mode)
      : SingleExchange(std::move(tx)), set_get(set_get), work_mode(work_mode) {}

 private:
  packet::Qomb request() const override;
  errors::Result<endpoint::WorkMode> result_from(const packet::Qomb& reply) const override;

  bool set_get;
  uint16_t work_mode;
};

}  // namespace tyvo::cmd_workmode
