#include "libtyvo/btmgmt/get_connections_cmd.h"

namespace tyvo::btmgmt {

GetConnectionsCommand::GetConnectionsCommand(uint16_t ctrl_index, std::chrono::milliseconds timeout)
    : BasicCommand(kCode, ctrl_index, {}, timeout) {}

Result<std::vector<Address>> GetConnectionsCommand::get_result() const {
  constexpr size_t kEntrySize = 7;
  auto params = return_params(2);
  if (!params) return params.error();
  size_t count = read_le16(params->data());
  // A count that claims more entries than the reply carries is refused, not read past.
  if (params->size() < 2 + count * kEntrySize) return Error::UnknownError;
  std::vector<Address> connections;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = params->data() + 2 + i * kEntrySize;
    connections.push_back(Address::from_bytes(entry, entry[6]));
  }
  return connections;
}

}  // namespace tyvo::btmgmt
