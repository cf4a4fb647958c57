// Get Connection Information (0x0031): the signal strength and power of one connection.
#pragma once

#include <chrono>
#include <cstdint>

#include "libtyvo/btmgmt/cmd.h"

namespace tyvo::btmgmt {

struct ConnectionInfo {
  Address address;
  int8_t rssi = 0;           // dBm
  uint8_t tx_power = 0;      // the reply's byte unchanged
  uint8_t max_tx_power = 0;  // the reply's byte unchanged
};

class GetConnectionInfoCommand : public DeviceCommand {
 public:
  static constexpr uint16_t kCode = 0x0031;

  GetConnectionInfoCommand(uint16_t ctrl_index, const Address& address, std::chrono::milliseconds timeout);
  Result<ConnectionInfo> get_result() const;
};

}  // namespace tyvo::btmgmt
