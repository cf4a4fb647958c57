// Add Device (0x0033) puts a device on the kernel's auto-connect list.
#pragma once

#include <chrono>
#include <cstdint>

#include "libtyvo/btmgmt/cmd.h"

namespace tyvo::btmgmt {

class AddDeviceCommand : public DeviceCommand {
 public:
  static constexpr uint16_t kCode = 0x0033;

  AddDeviceCommand(uint16_t ctrl_index, const Address& address, std::chrono::milliseconds timeout);
  // The device the reply names.
  Result<Address> get_result() const { return replied_address(); }
};

}  // namespace tyvo::btmgmt
