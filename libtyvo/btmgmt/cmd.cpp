/*
 * Builds command packets and checks the replies to them. get_packet lays out the 6-byte header
 * from the virtual getters. is_response filters incoming events by event code, controller index
 * and echoed opcode, and return_params checks a stored reply before each command type reads its
 * result from it. DeviceCommand puts the address first in the parameters and, for a successful
 * reply, also requires the address echoed at the start of the return parameters.
 */
#include "libtyvo/btmgmt/cmd.h"

#include <algorithm>

namespace tyvo::btmgmt {
namespace {

// Reply layout: bytes 0 to 5 are the header (event code, controller index, parameter length), 6
// and 7 the echoed opcode, 8 the status, and the return parameters start at 9.
constexpr size_t kHeaderSize = 6;
constexpr size_t kReplyOpcodeAt = 6;
constexpr size_t kStatusAt = 8;
constexpr size_t kReturnParamsAt = 9;
constexpr size_t kAddressBytes = 7;  // six address bytes and the type byte

void append_le16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

std::vector<uint8_t> address_params(const Address& address, const std::vector<uint8_t>& extra) {
  std::vector<uint8_t> params(address.address.begin(), address.address.end());
  params.push_back(to_param_byte(address.address_type));
  params.insert(params.end(), extra.begin(), extra.end());
  return params;
}

}  // namespace

// The second byte is the high one, so {0x34, 0x12} gives 0x1234.
uint16_t read_le16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

std::vector<uint8_t> Command::get_packet() const {
  std::vector<uint8_t> packet;
  append_le16(packet, get_cmd_code());
  append_le16(packet, get_ctrl_index());
  append_le16(packet, get_param_length());
  std::vector<uint8_t> params = get_params();
  packet.insert(packet.end(), params.begin(), params.end());
  return packet;
}

size_t Command::get_packet_length() const { return get_params().size() + kHeaderSize; }

BasicCommand::BasicCommand(uint16_t cmd_code, uint16_t ctrl_index, std::vector<uint8_t> params,
                           std::chrono::milliseconds timeout)
    : cmd_code_(cmd_code), ctrl_index_(ctrl_index), params_(std::move(params)), timeout_(timeout) {}

bool BasicCommand::is_response(const uint8_t* event, size_t length) const {
  // Nine bytes are needed to reach the status byte, and shorter events are never matched, so the
  // read of the echoed opcode at offset 6 stays within the event.
  if (length < kStatusAt + 1) return false;
  uint16_t code = read_le16(event);
  return (code == kCommandComplete || code == kCommandStatus) && read_le16(event + 2) == ctrl_index_ &&
         read_le16(event + kReplyOpcodeAt) == cmd_code_;
}

Result<std::span<const uint8_t>> BasicCommand::return_params(size_t min_length) const {
  if (response_.empty()) return Error::NoResponse;
  if (response_.size() < kStatusAt + 1) return Error::UnknownError;
  if (auto error = error_from_status(response_[kStatusAt])) return *error;
  // The event's own parameter length bounds what may be read, and must have been read.
  size_t event_end = kHeaderSize + read_le16(response_.data() + 4);
  // Example: a parameter length of 3 (opcode and status only) gives event_end 9 and empty return
  // parameters. A length below 3, or one that runs past the stored bytes, is refused.
  if (event_end < kReturnParamsAt || event_end > response_.size()) return Error::UnknownError;
  std::span<const uint8_t> params(response_.data() + kReturnParamsAt, event_end - kReturnParamsAt);
  if (params.size() < min_length) return Error::UnknownError;
  return params;
}

DeviceCommand::DeviceCommand(uint16_t cmd_code, uint16_t ctrl_index, const Address& address,
                             std::vector<uint8_t> extra_params, std::chrono::milliseconds timeout)
    : BasicCommand(cmd_code, ctrl_index, address_params(address, extra_params), timeout), address_(address) {}

bool DeviceCommand::is_response(const uint8_t* event, size_t length) const {
  if (!BasicCommand::is_response(event, length)) return false;
  if (event[kStatusAt] != 0) return true;  // a failure is taken whatever device it names
  // A success must carry the six address bytes and the type byte after the status, 16 bytes in
  // all, before they are compared.
  if (length < kReturnParamsAt + kAddressBytes) return false;
  const uint8_t* named = event + kReturnParamsAt;
  return std::equal(address_.address.begin(), address_.address.end(), named) &&
         named[6] == to_byte(address_.address_type);
}

Result<Address> DeviceCommand::replied_address() const {
  auto params = return_params(kAddressBytes);
  if (!params) return params.error();
  return Address::from_bytes(params->data(), (*params)[6]);
}

}  // namespace tyvo::btmgmt
