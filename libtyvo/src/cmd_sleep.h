// Disconnect and sleep for a number of seconds; the endpoint's answer does not matter.
#pragma once

#include "libtyvo/src/cmd.h"

namespace tyvo::cmd_sleep {

// A SET of the sleep attribute carrying the seconds as two little-endian data bytes when
// they are not 0; true whatever the endpoint answers. The step counts the request.
class SleepCommand : public cmd::SingleExchange<bool> {
 protected:
  SleepCommand(cmd::ReplyTx<bool> tx, packet::Attr attribute, uint16_t sleep_time_sec)
      : SingleExchange(std::move(tx), /*advance_on_request=*/true),
        attribute_(attribute),
        sleep_time_sec(sleep_time_sec) {}

 private:
  packet::Qomb request() const override;
  errors::Result<bool> result_from(const packet::Qomb&) const override { return true; }

  packet::Attr attribute_;
  uint16_t sleep_time_sec;
};

class CmdSleep final : public SleepCommand {
 public:
  CmdSleep(cmd::ReplyTx<bool> tx, uint16_t sleep_time_sec)
      : SleepCommand(std::move(tx), packet::attr(packet::CORV_ATTR_CONNECTION_DISCONNECT), sleep_time_sec) {}
};

}  // namespace tyvo::cmd_sleep
