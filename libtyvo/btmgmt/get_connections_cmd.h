// Get Connections (0x0015): the devices a controller is connected to.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "libtyvo/btmgmt/cmd.h"

namespace tyvo::btmgmt {

class GetConnectionsCommand : public BasicCommand {
 public:
  static constexpr uint16_t kCode = 0x0015;

  GetConnectionsCommand(uint16_t ctrl_index, std::chrono::milliseconds timeout);
  // In reply order.
  Result<std::vector<Address>> get_result() const;
};

}  // namespace tyvo::btmgmt
