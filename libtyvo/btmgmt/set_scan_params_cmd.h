// Set Scan Parameters (0x002C): the controller's LE scan interval and window.
#ifndef TYVO_BTMGMT_SET_SCAN_PARAMS_CMD_H_
#define TYVO_BTMGMT_SET_SCAN_PARAMS_CMD_H_

#include <chrono>
#include <cstdint>

#include "btmgmt/cmd.h"

namespace tyvo::btmgmt {

class SetScanParamsCommand : public BasicCommand {
 public:
  static constexpr uint16_t kCode = 0x002C;

  SetScanParamsCommand(uint16_t ctrl_index, uint16_t interval, uint16_t window, std::chrono::milliseconds timeout);
  Result<Done> get_result() const;
};

}  // namespace tyvo::btmgmt

#endif  // TYVO_BTMGMT_SET_SCAN_PARAMS_CMD_H_
