// Remove Device (0x0034) takes a device off the kernel's device list.
#pragma once

#include <chrono>
#include <cstdint>

#include "libtyvo/btmgmt/cmd.h"

namespace tyvo::btmgmt {

class RemoveDeviceCommand : public DeviceCommand {
 public:
  static constexpr uint16_t kCode = 0x0034;

  RemoveDeviceCommand(uint16_t ctrl_index, const Address& address, std::chrono::milliseconds timeout);
  // The device the reply names.
  Result<Address> get_result() const { return replied_address(); }
};

}  // namespace tyvo::btmgmt
