#include "libtyvo/btmgmt/add_device_cmd.h"

namespace tyvo::btmgmt {

// Parameters: the address and its type, then the action 2 (auto-connect).
AddDeviceCommand::AddDeviceCommand(uint16_t ctrl_index, const Address& address, std::chrono::milliseconds timeout)
    : DeviceCommand(kCode, ctrl_index, address, {2}, timeout) {}

}  // namespace tyvo::btmgmt
