/*
 * Sends the scan interval and window as the parameters and reports only whether the reply
 * succeeded.
 */
#include "libtyvo/btmgmt/set_scan_params_cmd.h"

namespace tyvo::btmgmt {

// The parameters are the interval, then the window, low byte first: an interval of 0x0060 gives
// 0x60, 0x00.
SetScanParamsCommand::SetScanParamsCommand(uint16_t ctrl_index, uint16_t interval, uint16_t window,
                                           std::chrono::milliseconds timeout)
    : BasicCommand(kCode, ctrl_index,
                   {static_cast<uint8_t>(interval), static_cast<uint8_t>(interval >> 8), static_cast<uint8_t>(window),
                    static_cast<uint8_t>(window >> 8)},
                   timeout) {}

Result<Done> SetScanParamsCommand::get_result() const {
  // A zero minimum means any successful, well-formed reply is enough.
  auto params = return_params(0);
  if (!params) return params.error();
  return Done{};
}

}  // namespace tyvo::btmgmt
