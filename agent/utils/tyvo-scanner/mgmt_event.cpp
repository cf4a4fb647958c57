/*
 * Decodes Bluetooth management packets read from the kernel into a MgmtEvent variant, reads a
 * local name out of EIR data, and builds the Start Discovery command. DecodeEvent checks the
 * six-byte header, then picks a decoder by event code, and hands Device Found to
 * DecodeDeviceFound. The eir span of a Device Found event points into the caller's packet, so
 * EirName must run while that buffer is alive. All multi-byte fields are little-endian.
 */
#include "agent/utils/tyvo-scanner/mgmt_event.h"

#include <algorithm>
#include <cstring>

namespace tyvo::scanner_util {
namespace {

constexpr std::uint16_t kEvCommandComplete = 0x0001;
constexpr std::uint16_t kEvCommandStatus = 0x0002;
constexpr std::uint16_t kEvDeviceFound = 0x0012;
constexpr std::uint16_t kEvDiscovering = 0x0013;
// Event code, controller index and parameter length, two little-endian bytes each.
constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kDeviceFoundFixedSize = 14;  // address, type, RSSI, flags, EIR length

std::uint16_t Le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::optional<MgmtEvent> DecodeDeviceFound(std::uint16_t index, std::span<const std::uint8_t> params) {
  // A parameter block too short for the fixed part still decodes, to OtherEvent, rather than to
  // none.
  if (params.size() < kDeviceFoundFixedSize) return MgmtEvent{OtherEvent{}};
  DeviceFoundEvent found{};
  found.index = index;
  std::copy_n(params.begin(), 6, found.address.begin());
  found.address_type = params[6];
  found.rssi = static_cast<std::int8_t>(params[7]);
  found.flags = Le32(&params[8]);
  std::size_t eir_length = Le16(&params[12]);
  // The subtraction cannot wrap, because the check above guarantees at least 14 bytes. Bytes after
  // the EIR data are ignored.
  if (eir_length > params.size() - kDeviceFoundFixedSize) return std::nullopt;
  found.eir = params.subspan(kDeviceFoundFixedSize, eir_length);
  return MgmtEvent{found};
}

}  // namespace

std::optional<MgmtEvent> DecodeEvent(std::span<const std::uint8_t> packet) {
  if (packet.size() < kHeaderSize) return std::nullopt;
  std::uint16_t code = Le16(&packet[0]);
  std::uint16_t index = Le16(&packet[2]);
  std::size_t length = Le16(&packet[4]);
  // The length must match exactly: a read of 10 bytes must declare 4. Trailing or missing bytes
  // give none.
  if (length != packet.size() - kHeaderSize) return std::nullopt;
  std::span<const std::uint8_t> params = packet.subspan(kHeaderSize);
  switch (code) {
    case kEvCommandComplete:
    case kEvCommandStatus: {
      // Opcode (2 bytes) then status (1). Any return parameters after them are not kept.
      if (params.size() < 3) return MgmtEvent{OtherEvent{}};
      std::uint16_t opcode = Le16(&params[0]);
      if (code == kEvCommandComplete) return MgmtEvent{CommandCompleteEvent{index, opcode, params[2]}};
      return MgmtEvent{CommandStatusEvent{index, opcode, params[2]}};
    }
    case kEvDiscovering:
      if (params.size() < 2) return MgmtEvent{OtherEvent{}};
      return MgmtEvent{DiscoveringEvent{index, params[0], params[1]}};
    case kEvDeviceFound: return DecodeDeviceFound(index, params);
    default: return MgmtEvent{OtherEvent{}};
  }
}

std::optional<std::string> EirName(std::span<const std::uint8_t> eir) {
  constexpr std::uint8_t kShortenedName = 0x08;
  constexpr std::uint8_t kCompleteName = 0x09;
  const std::size_t total = eir.size();
  // Fewer than two bytes cannot hold a length and a type.
  if (total <= 1) return std::nullopt;
  std::size_t offset = 0;
  while (true) {
    std::size_t length = eir[offset];
    if (length == 0) return std::nullopt;
    // The length byte counts the type byte and the data but not itself. For example 05 09 'a' 'b'
    // 'c' 'd' is 6 bytes, passes with 0+1+5 = 6, and yields "abcd".
    if (offset + 1 + length > total) return std::nullopt;
    std::uint8_t type = eir[offset + 1];
    if (type == kCompleteName || type == kShortenedName) {
      const char* data = reinterpret_cast<const char*>(eir.data() + offset + 2);
      return std::string(data, strnlen(data, length - 1));
    }
    std::size_t next = offset + 1 + length;
    // Stops when fewer than two bytes remain after this structure, so the next read of a length
    // and a type stays in range.
    if (next >= total - 1) return std::nullopt;
    offset = next;
  }
}

// Opcode, index, and parameter length 1, all little-endian, followed by the address-type mask.
std::array<std::uint8_t, 7> StartDiscoveryCommand(std::uint16_t adapter_index) {
  return {static_cast<std::uint8_t>(kOpStartDiscovery & 0xFF),
          static_cast<std::uint8_t>(kOpStartDiscovery >> 8),
          static_cast<std::uint8_t>(adapter_index & 0xFF),
          static_cast<std::uint8_t>(adapter_index >> 8),
          1,
          0,
          kAddressTypeLe};
}

}  // namespace tyvo::scanner_util
