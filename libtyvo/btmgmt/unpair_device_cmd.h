// Unpair Device (0x001B) forgets a device's pairing and disconnects it.
#pragma once

#include <chrono>
#include <cstdint>

#include "libtyvo/btmgmt/cmd.h"

namespace tyvo::btmgmt {

class UnpairDeviceCommand : public DeviceCommand {
 public:
  static constexpr uint16_t kCode = 0x001B;

  UnpairDeviceCommand(uint16_t ctrl_index, const Address& address, std::chrono::milliseconds timeout);
  // The device the reply names.
  Result<Address> get_result() const { return replied_address(); }
};

}  // namespace tyvo::btmgmt
