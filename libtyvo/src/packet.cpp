/*
 * Encodes and finds link frames, and turns protocol messages into frame payloads and back.
 * Outgoing frames get their checksum in to_bytes, low byte first. Incoming bytes go through
 * FrameScanner, a state machine that matches the preamble, reads the header, sums every byte,
 * compares a high-byte-first checksum and can resume across calls. A Qomb payload is a run of
 * control and value word pairs plus one data block, read by from and written by get_payload.
 */
#include "libtyvo/src/packet.h"

#include <algorithm>
#include <stdexcept>

namespace tyvo::packet {

Packet Packet::from_pid_and_bytes(uint16_t pid, std::span<const uint8_t> bytes) {
  if (bytes.size() > kMaxPayload) {
    throw std::length_error("payload too long for a frame");
  }
  // crc stays 0 because to_bytes computes the checksum afresh.
  return Packet{pid, 0, Bytes(bytes.begin(), bytes.end())};
}

Bytes Packet::to_bytes() const {
  Bytes out;
  out.reserve(size());
  out.push_back(PREAMBLE_A);
  out.push_back(PREAMBLE_B);
  bytes::append_le(out, pid, 2);
  bytes::append_le(out, payload.size(), 2);
  out.insert(out.end(), payload.begin(), payload.end());
  uint16_t sum = 0;
  // Wrapping 16-bit sum of preamble, header and payload; for the trap answer 55 AA 00 00 04 00 01
  // F0 05 00 it is 505 = 0x01F9, appended as F9 01.
  for (uint8_t byte : out) sum = static_cast<uint16_t>(sum + byte);
  bytes::append_le(out, sum, 2);
  return out;
}

// A fresh scanner per call, so each call scans from the buffer's start and a cut-off frame just
// yields no packet.
FrameSearch Packet::from_bytes(std::span<const uint8_t> buffer) { return FrameScanner().scan(buffer); }

FrameSearch FrameScanner::scan(std::span<const uint8_t> buffer) {
  FrameSearch result;
  size_t start = 0;  // offset of the current candidate's first byte

  // Drops the candidate up to and including the byte at position; afterwards skip always equals
  // start, since read_ counted every byte from start to position.
  auto reject = [&](size_t position) {
    result.skip += read_;
    read_ = 0;
    sum_ = 0;
    state_ = kPreambleA;
    start = position + 1;
  };

  // The candidate's first read_ bytes were taken by earlier calls.
  for (size_t i = read_; i < buffer.size(); ++i) {
    const uint8_t byte = buffer[i];
    ++read_;
    switch (state_) {
      case kPreambleA:
        if (byte != PREAMBLE_A) {
          reject(i);
          continue;
        }
        break;
      case kPreambleB:
        // A second 0x55 is rejected here together with the first rather than taken as a new start,
        // so 55 55 AA loses the frame that the last two bytes begin.
        if (byte != PREAMBLE_B) {
          reject(i);
          continue;
        }
        break;
      case kPidLow: pid_ = byte; break;
      case kPidHigh: pid_ = static_cast<uint16_t>(pid_ | byte << 8); break;
      case kLengthLow: length_ = byte; break;
      case kLengthHigh: length_ = static_cast<uint16_t>(length_ | byte << 8); break;
      case kPayload:
        // After the six header bytes read_ is 6, so payload bytes are read_ 7 through 6 + length_
        // and the next byte is the checksum's high byte, which is not summed; with length 0 the
        // byte right after the header is already that byte.
        if (read_ - 6 <= length_) {
          sum_ = static_cast<uint16_t>(sum_ + byte);
          continue;  // stays in kPayload
        }
        checksum_high_ = byte;
        state_ = kChecksumLow;
        continue;
      case kChecksumLow: {
        // The endpoint sends the high byte first: 05 04 reads as 0x0504.
        const uint16_t checksum = static_cast<uint16_t>(checksum_high_ << 8 | byte);
        if (checksum != sum_) {
          reject(i);
          continue;
        }
        // Taken relative to start, not to the buffer, because rejected candidates may precede it
        // in this call.
        const auto payload = buffer.subspan(start + 6, length_);
        result.packet = Packet{pid_, checksum, Bytes(payload.begin(), payload.end())};
        *this = FrameScanner();
        return result;
      }
    }
    // Preamble and header bytes are summed and advance the state by one; the payload and checksum
    // cases continue past this.
    sum_ = static_cast<uint16_t>(sum_ + byte);
    state_ = static_cast<State>(state_ + 1);
  }
  return result;
}

Qomb Qomb::from(std::span<const uint8_t> payload) {
  Qomb message;
  size_t position = 0;
  // Every field is a control word and a value word, except the data.
  auto take_pair = [&](CtrlValPair& field, uint16_t ctrl) {
    // A field seen twice, or a value word cut off, fails and so ends the parse.
    if (field.present()) return false;
    const auto value = bytes::read_u16(payload, position + 2);
    if (!value) return false;
    field = {ctrl, *value};
    position += 4;
    return true;
  };

  while (position < payload.size()) {
    const auto ctrl = bytes::read_u16(payload, position);
    if (!ctrl) break;
    bool taken = false;
    switch (*ctrl) {
      case QOMB_CTL_OPCODE: taken = take_pair(message.opcode, *ctrl); break;
      case QOMB_CTL_ATTR: taken = take_pair(message.attribute, *ctrl); break;
      case QOMB_CTL_DATA_LENGTH: taken = take_pair(message.data_length, *ctrl); break;
      case QOMB_CTL_STATUS: taken = take_pair(message.status, *ctrl); break;
      case QOMB_CTL_DATA: {
        // Data counts only after its length has been given, and only once; a zero length still
        // marks it taken, so parsing goes on past it.
        if (!message.data_length.present() || message.data_ctrl != 0) break;
        const size_t length = message.data_length.val;
        // With length 4 and only AA BB after 04 F0, 2 < 4 stops here and data stays empty.
        if (payload.size() - position - 2 < length) break;  // the data it announces is cut off
        message.data_ctrl = *ctrl;
        const auto data = payload.subspan(position + 2, length);
        message.data.assign(data.begin(), data.end());
        position += 2 + length;
        taken = true;
        break;
      }
      default:
        // 0xF100 to 0xF11F map to indices 0 to 31; num_of_params is left unchanged, so get_payload
        // on a parsed message writes no parameters.
        if (*ctrl >= QOMB_CTL_PARAM_0 && *ctrl <= QOMB_CTL_PARAM_31) {
          taken = take_pair(message.param[*ctrl - QOMB_CTL_PARAM_0], *ctrl);
        }
        break;
    }
    if (!taken) break;
  }
  return message;
}

Qomb Qomb::trap_repress() {
  Qomb message;
  message.opcode = {QOMB_CTL_OPCODE, QOMB_OPCODE_TRAPREPRESS};
  return message;
}

Qomb Qomb::request(Opcode op, Attr attribute) {
  Qomb message;
  message.opcode = {QOMB_CTL_OPCODE, op};
  message.attribute = {QOMB_CTL_ATTR, attribute.number()};
  return message;
}

std::optional<uint16_t> Qomb::get_param(uint8_t k) const {
  if (k >= kNumParams || !param[k].present()) return std::nullopt;
  return param[k].val;
}

void Qomb::set_param(uint8_t k, uint16_t value) {
  if (k >= kNumParams) throw std::out_of_range("parameter index");
  param[k] = {static_cast<uint16_t>(QOMB_CTL_PARAM_0 + k), value};
  // Gaps below k stay zero pairs and are written as 00 00 00 00.
  if (num_of_params < k + 1) num_of_params = static_cast<uint16_t>(k + 1);
}

void Qomb::set_data(Bytes bytes) {
  if (bytes.size() > kMaxPayload) throw std::length_error("message data too long");
  data_length = {QOMB_CTL_DATA_LENGTH, static_cast<uint16_t>(bytes.size())};
  data_ctrl = bytes.empty() ? 0 : QOMB_CTL_DATA;
  data = std::move(bytes);
}

Bytes Qomb::get_payload() const {
  Bytes out;
  auto put_pair = [&](const CtrlValPair& pair) {
    bytes::append_le(out, pair.ctrl, 2);
    bytes::append_le(out, pair.val, 2);
  };
  put_pair(opcode);
  // The opcode picks the fields: GET and SET add the attribute, a nonzero length and parameters 0
  // to num_of_params - 1; GETRESP adds the status; TRAPREPRESS a nonzero length; other opcodes
  // nothing more.
  switch (opcode.val) {
    case QOMB_OPCODE_GET:
    case QOMB_OPCODE_SET:
      put_pair(attribute);
      if (data_length.val != 0) put_pair(data_length);
      for (size_t k = 0; k < num_of_params && k < kNumParams; ++k) put_pair(param[k]);
      break;
    case QOMB_OPCODE_GETRESP: put_pair(status); break;
    case QOMB_OPCODE_TRAPREPRESS:
      if (data_length.val != 0) put_pair(data_length);
      break;
    default: break;
  }
  if (data_length.val != 0) {
    bytes::append_le(out, data_ctrl, 2);
    // The min keeps the copy within data when data and data_length disagree.
    out.insert(out.end(), data.begin(), data.begin() + std::min<size_t>(data_length.val, data.size()));
  }
  return out;
}

}  // namespace tyvo::packet
