// Feeds arbitrary bytes to every reply and event parser of the management client.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "libtyvo/btmgmt/add_device_cmd.h"
#include "libtyvo/btmgmt/event_listener.h"
#include "libtyvo/btmgmt/get_connection_info_cmd.h"
#include "libtyvo/btmgmt/get_connections_cmd.h"
#include "libtyvo/btmgmt/get_supported_cmds_cmd.h"
#include "libtyvo/btmgmt/remove_device_cmd.h"
#include "libtyvo/btmgmt/set_scan_params_cmd.h"
#include "libtyvo/btmgmt/unpair_device_cmd.h"

namespace {

using namespace tyvo::btmgmt;

template <class C>
void feed(C command, const uint8_t* data, size_t size) {
  // Matching must be safe on any event; parsing on any stored reply, matched or not.
  command.is_response(data, size);
  command.store_response(std::vector<uint8_t>(data, data + size));
  command.get_result();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr std::chrono::milliseconds kTimeout(1);
  Address address = size >= 16 ? Address::from_bytes(data + 9, data[15]) : Address{};
  feed(GetSupportedCmdsCommand(kTimeout), data, size);
  feed(GetConnectionsCommand(0, kTimeout), data, size);
  feed(GetConnectionInfoCommand(0, address, kTimeout), data, size);
  feed(AddDeviceCommand(0, address, kTimeout), data, size);
  feed(RemoveDeviceCommand(0, address, kTimeout), data, size);
  feed(UnpairDeviceCommand(0, address, kTimeout), data, size);
  feed(SetScanParamsCommand(0, 0x60, 0x30, kTimeout), data, size);
  parse_device_disconnected(data, size);
  return 0;
}
