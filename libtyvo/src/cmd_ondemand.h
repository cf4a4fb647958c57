// Commands of one exchange: chip erase, reboot, sample now, sleep now and the product
// life-cycle stage.
#pragma once

#include "libtyvo/src/cmd.h"
#include "libtyvo/src/cmd_sleep.h"
#include "libtyvo/src/endpoint_records.h"

namespace tyvo::cmd_ondemand {

class CmdChipErase final : public cmd::CmdTrigger {
 public:
  explicit CmdChipErase(cmd::ReplyTx<bool> tx)
      : cmd::CmdTrigger(std::move(tx), packet::attr(packet::CORV_ATTR_EP_ERASE_FLASH)) {}
};

class CmdReboot final : public cmd::CmdTrigger {
 public:
  explicit CmdReboot(cmd::ReplyTx<bool> tx)
      : cmd::CmdTrigger(std::move(tx), packet::attr(packet::CORV_ATTR_EP_REBOOT)) {}
};

class CmdSampleNow final : public cmd::CmdTrigger {
 public:
  explicit CmdSampleNow(cmd::ReplyTx<bool> tx)
      : cmd::CmdTrigger(std::move(tx), packet::attr(packet::CORV_ATTR_SAMPLE_HANDLING_SAMPLE_NOW)) {}
};

// Sleep at once; true whatever the endpoint answers.
class CmdSleepNow final : public cmd_sleep::SleepCommand {
 public:
  CmdSleepNow(cmd::ReplyTx<bool> tx, uint16_t sleep_time_sec)
      : SleepCommand(std::move(tx), packet::attr(packet::CORV_ATTR_EP_SLEEP_NOW), sleep_time_sec) {}
};

// Sets the life-cycle stage; true only when the endpoint accepts it.
class CmdSetProdLifeCycle final : public cmd::SingleExchange<bool> {
 public:
  CmdSetProdLifeCycle(cmd::ReplyTx<bool> tx, uint8_t stage) : SingleExchange(std::move(tx)), stage(stage) {}

 private:
  packet::Qomb request() const override;
  errors::Result<bool> result_from(const packet::Qomb& reply) const override { return cmd::status_ok(reply); }

  uint8_t stage;
};

class CmdGetProdLifeCycle final : public cmd::SingleExchange<endpoint::ProdLifeCycle> {
 public:
  explicit CmdGetProdLifeCycle(cmd::ReplyTx<endpoint::ProdLifeCycle> tx) : SingleExchange(std::move(tx)) {}

 private:
  packet::Qomb request() const override;
  errors::Result<endpoint::ProdLifeCycle> result_from(const packet::Qomb& reply) const override;
};

}  // namespace tyvo::cmd_ondemand
