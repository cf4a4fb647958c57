/*
 * Encodes and decodes control-word messages and the frames around them. A message is a run of
 * 16-bit little-endian control words each followed by a 16-bit value, except the data control,
 * which is followed by as many raw bytes as the earlier data length says. `encode_frame` wraps a
 * payload the endpoint's way, and `FrameAssembler::feed` gathers the node's writes and cuts out
 * checksummed frames.
 */
#include "testing/endpoint_sim/wire.h"

namespace tyvo::testing::sim {

namespace {

void put16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

uint16_t get16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// Keeps the low 16 bits of the byte sum: 300 bytes of 0xFF sum to 76500, which becomes 10964.
uint16_t sum16(std::span<const uint8_t> bytes) {
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint16_t>(sum);
}

}  // namespace

Bytes encode_message(const Message& message) {
  Bytes out;
  auto pair = [&](uint16_t control, const std::optional<uint16_t>& value) {
    if (!value) return;
    put16(out, control);
    put16(out, *value);
  };
  pair(ctl::kOpcode, message.opcode);
  pair(ctl::kAttr, message.attribute);
  pair(ctl::kStatus, message.status);
  // Params go out in key order, each under control word `kParam0` plus its key.
  for (const auto& [k, value] : message.params) pair(static_cast<uint16_t>(ctl::kParam0 + k), value);
  if (message.data) {
    // The length comes before the data control so a decoder knows how many raw bytes follow.
    pair(ctl::kDataLength, static_cast<uint16_t>(message.data->size()));
    put16(out, ctl::kData);
    out.insert(out.end(), message.data->begin(), message.data->end());
  }
  return out;
}

std::optional<Message> decode_message(std::span<const uint8_t> payload, std::string* why) {
  auto fail = [&](const char* reason) -> std::optional<Message> {
    if (why != nullptr) *why = reason;
    return std::nullopt;
  };
  Message message;
  std::optional<uint16_t> data_length;
  size_t at = 0;
  // Fields may come in any order, but each at most once.
  while (at < payload.size()) {
    if (payload.size() - at < 2) return fail("payload ends inside a control word");
    const uint16_t control = get16(payload, at);
    if (control == ctl::kData) {
      if (!data_length) return fail("data without a data length");
      if (message.data) return fail("data twice");
      // The check above left at least two bytes, so this subtraction cannot wrap.
      if (payload.size() - at - 2 < *data_length) return fail("payload ends inside the data");
      message.data = Bytes(payload.begin() + static_cast<std::ptrdiff_t>(at + 2),
                           payload.begin() + static_cast<std::ptrdiff_t>(at + 2 + *data_length));
      at += 2 + *data_length;
      continue;
    }
    if (payload.size() - at < 4) return fail("payload ends inside a value word");
    const uint16_t value = get16(payload, at + 2);
    at += 4;
    std::optional<uint16_t>* field = nullptr;
    if (control == ctl::kOpcode) field = &message.opcode;
    if (control == ctl::kAttr) field = &message.attribute;
    if (control == ctl::kStatus) field = &message.status;
    if (control == ctl::kDataLength) field = &data_length;
    if (field != nullptr) {
      if (field->has_value()) return fail("field twice");
      *field = value;
    } else if (control >= ctl::kParam0 && control <= ctl::kParamLast) {
      if (!message.params.emplace(control - ctl::kParam0, value).second) return fail("parameter twice");
    } else {
      return fail("unknown control word");
    }
  }
  // A zero data length with no data word is accepted and leaves `data` absent.
  if (data_length && *data_length != 0 && !message.data) return fail("data length without data");
  return message;
}

Bytes encode_frame(uint16_t pid, std::span<const uint8_t> payload, bool damage_checksum) {
  Bytes out = {0x55, 0xAA};
  put16(out, pid);
  put16(out, static_cast<uint16_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  uint16_t sum = sum16(out);
  // XOR with a nonzero mask always changes the sum, so the decoy never matches.
  if (damage_checksum) sum = static_cast<uint16_t>(sum ^ 0x5A5A);
  out.push_back(static_cast<uint8_t>(sum >> 8));  // high byte first from the endpoint
  out.push_back(static_cast<uint8_t>(sum & 0xFF));
  return out;
}

std::vector<NodeFrame> FrameAssembler::feed(std::span<const uint8_t> piece) {
  pending_.insert(pending_.end(), piece.begin(), piece.end());
  std::vector<NodeFrame> frames;
  size_t start = 0;
  for (;;) {
    const std::span<const uint8_t> rest = std::span(pending_).subspan(start);
    // A wrong magic drops one byte and rescans; with one byte left nothing is checked, so feeding
    // 01 02 rejects 01 and keeps 02 pending for the next piece.
    if (rest.size() >= 2 && (rest[0] != 0x55 || rest[1] != 0xAA)) {
      ++rejected_;
      ++start;
      continue;
    }
    if (rest.size() < 6) break;
    const size_t length = get16(rest, 4);
    if (rest.size() < length + 8) break;
    const uint16_t sum = sum16(rest.first(length + 6));
    // A bad sum skips only one byte, so a false 0x55 0xAA inside noise cannot hide a real frame
    // that starts within it.
    if (get16(rest, length + 6) != sum) {  // the node writes the sum low byte first
      ++rejected_;
      ++start;
      continue;
    }
    frames.push_back({get16(rest, 2), Bytes(rest.begin() + 6, rest.begin() + 6 + static_cast<std::ptrdiff_t>(length))});
    start += length + 8;
  }
  // Only the consumed prefix is erased; a partial frame stays at the front of `pending_` for later
  // pieces.
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(start));
  return frames;
}

}  // namespace tyvo::testing::sim
