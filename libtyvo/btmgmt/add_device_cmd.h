// Add Device (0x0033) puts a device on the kernel's auto-connect list.
#ifndef TYVO_BTMGMT_ADD_DEVICE_CMD_H_
#define TYVO_BTMGMT_ADD_DEVICE_CMD_H_

#include <chrono>
#include <cstdint>

#include "btmgmt/cmd.h"

namespace tyvo::btmgmt {

class AddDeviceCommand : public DeviceCommand {
 public:
  static constexpr uint16_t kCode = 0x0033;

  AddDeviceCommand(uint16_t ctrl_index, const Address& address, std::chrono::milliseconds timeout);
  // The device the reply names.
  Result<Address> get_result() const { return replied_address(); }
};

}  // namespace tyvo::btmgmt

#endif  // TYVO_BTMGMT_ADD_DEVICE_CMD_H_
