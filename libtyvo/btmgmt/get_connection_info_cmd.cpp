/*
 * Asks for one connection's information, with the address as its only parameters, and reads the
 * result from the reply.
 */
#include "libtyvo/btmgmt/get_connection_info_cmd.h"

namespace tyvo::btmgmt {

GetConnectionInfoCommand::GetConnectionInfoCommand(uint16_t ctrl_index, const Address& address,
                                                   std::chrono::milliseconds timeout)
    : DeviceCommand(kCode, ctrl_index, address, {}, timeout) {}

Result<ConnectionInfo> GetConnectionInfoCommand::get_result() const {
  auto params = return_params(10);
  if (!params) return params.error();
  const uint8_t* p = params->data();
  // Ten bytes: the address, its type, the RSSI read as signed (0xC4 becomes -60), then the two
  // power bytes.
  return ConnectionInfo{Address::from_bytes(p, p[6]), static_cast<int8_t>(p[7]), p[8], p[9]};
}

}  // namespace tyvo::btmgmt
