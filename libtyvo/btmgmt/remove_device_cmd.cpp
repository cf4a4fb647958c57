#include "libtyvo/btmgmt/remove_device_cmd.h"

namespace tyvo::btmgmt {

// Parameters: the address and its type.
RemoveDeviceCommand::RemoveDeviceCommand(uint16_t ctrl_index, const Address& address, std::chrono::milliseconds timeout)
    : DeviceCommand(kCode, ctrl_index, address, {}, timeout) {}

}  // namespace tyvo::btmgmt
