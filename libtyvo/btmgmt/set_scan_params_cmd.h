// Set Scan Parameters (0x002C): the controller's LE scan interval and window.
#pragma once

#include <chrono>
#include <cstdint>

#include "libtyvo/btmgmt/cmd.h"

namespace tyvo::btmgmt {

class SetScanParamsCommand : public BasicCommand {
 public:
  static constexpr uint16_t kCode = 0x002C;

  SetScanParamsCommand(uint16_t ctrl_index, uint16_t interval, uint16_t window, std::chrono::milliseconds timeout);
  Result<Done> get_result() const;
};

}  // namespace tyvo::btmgmt
