// The management events an LE scan reads, decoded from the bytes of one read. Every length is
// checked against the bytes that are there: a packet that does not fit decodes to nothing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace tyvo::scanner_util {

inline constexpr std::uint16_t kOpStartDiscovery = 0x0023;
inline constexpr std::uint8_t kAddressTypeLe = 6;  // LE public and LE random

struct CommandCompleteEvent {
  std::uint16_t index;
  std::uint16_t opcode;
  std::uint8_t status;
};

struct CommandStatusEvent {
  std::uint16_t index;
  std::uint16_t opcode;
  std::uint8_t status;
};

struct DiscoveringEvent {
  std::uint16_t index;
  std::uint8_t address_type;
  std::uint8_t discovering;
};

struct DeviceFoundEvent {
  std::uint16_t index;
  std::array<std::uint8_t, 6> address;  // least significant byte first
  std::uint8_t address_type;
  std::int8_t rssi;
  std::uint32_t flags;
  std::span<const std::uint8_t> eir;  // points into the decoded packet
};

// Another event, or one whose code is known but whose parameters are too short.
struct OtherEvent {};

using MgmtEvent =
    std::variant<OtherEvent, CommandCompleteEvent, CommandStatusEvent, DiscoveringEvent, DeviceFoundEvent>;

// One packet as the kernel delivers it on a read. None when the header's parameter length does
// not match the bytes read, or a Device Found event's EIR length runs past its parameters.
std::optional<MgmtEvent> DecodeEvent(std::span<const std::uint8_t> packet);

// The local name in EIR/advertising data: the data of the first complete (0x09) or shortened
// (0x08) name structure, up to its first zero byte. None when the walk meets a zero-length
// structure, a structure that runs past the data, or the end.
std::optional<std::string> EirName(std::span<const std::uint8_t> eir);

// The 7-byte Start Discovery command for the adapter, for LE discovery.
std::array<std::uint8_t, 7> StartDiscoveryCommand(std::uint16_t adapter_index);

}  // namespace tyvo::scanner_util
