#include "libtyvo/btmgmt/unpair_device_cmd.h"

namespace tyvo::btmgmt {

// Parameters: the address and its type, then disconnect = 1.
UnpairDeviceCommand::UnpairDeviceCommand(uint16_t ctrl_index, const Address& address, std::chrono::milliseconds timeout)
    : DeviceCommand(kCode, ctrl_index, address, {1}, timeout) {}

}  // namespace tyvo::btmgmt
