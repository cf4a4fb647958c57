// The simulated endpoint's own side of the link, written from the byte layouts and kept apart
// from the library's codec so that a mistake there cannot hide behind the same mistake here.
//
// Frame: 55 AA, pid (LE16), payload length (LE16), payload, 16-bit sum of all bytes before it.
// The node writes the sum low byte first; the endpoint writes it high byte first.
// Message: pairs of LE16 control and value words; the data control word is followed by the
// raw data bytes that the data-length pair announced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tyvo::testing::sim {

using Bytes = std::vector<uint8_t>;

namespace op {
inline constexpr uint16_t kGet = 1, kSet = 2, kGetResp = 3, kTrap = 4, kTrapRepress = 5;
}

namespace ctl {
inline constexpr uint16_t kOpcode = 0xF001, kAttr = 0xF002, kDataLength = 0xF003, kData = 0xF004, kStatus = 0xF005;
inline constexpr uint16_t kParam0 = 0xF100, kParamLast = 0xF11F;
}  // namespace ctl

namespace status {
inline constexpr uint16_t kOk = 0, kInvalidAttr = 6, kInvalidParam = 10, kMissingData = 16, kInvalidData = 17,
                          kNotAllowed = 22, kStreamDataOk = 23, kStreamDataOkLast = 24, kStreamInfo = 26,
                          kLogEventQueueEmpty = 27;
}

// Attribute numbers: title * 256 + index.
namespace attr {
inline constexpr uint16_t kType = 0x0101, kName = 0x0102, kUuid = 0x0103, kFwVersion = 0x0104, kUptime = 0x0105,
                          kClock = 0x0106, kBattery = 0x0107, kTemperature = 0x0108, kReboot = 0x0109,
                          kEraseFlash = 0x010A, kProdLifeCycle = 0x010B, kNumOfSensors = 0x010C, kSensorType = 0x010D,
                          kSensorOrient = 0x010E, kWorkMode = 0x010F, kSleepNow = 0x0110, kGetLogEvent = 0x0112,
                          kHwType = 0x0113;
inline constexpr uint16_t kDuration = 0x0200, kFreq = 0x0201, kS2s = 0x0202, kMotionDetection = 0x0203,
                          kAdxl362 = 0x0204, kSampleSensors = 0x0205;
inline constexpr uint16_t kSampleGet = 0x0302, kSampleDel = 0x0303, kSampleInfo = 0x0304, kSampleDelAll = 0x0305,
                          kSampleNow = 0x0306, kSampleGetStream = 0x0307;
inline constexpr uint16_t kDfuStart = 0x0400, kDfuData = 0x0401, kDfuDone = 0x0402;
inline constexpr uint16_t kDisconnect = 0x0501;
}  // namespace attr

struct Message {
  std::optional<uint16_t> opcode;
  std::optional<uint16_t> attribute;
  std::optional<uint16_t> status;
  std::map<unsigned, uint16_t> params;
  std::optional<Bytes> data;

  uint16_t param(unsigned k, uint16_t otherwise = 0) const {
    auto it = params.find(k);
    return it == params.end() ? otherwise : it->second;
  }
};

// Writes the fields present: opcode, attribute, status, parameters, data length and data.
Bytes encode_message(const Message& message);
// Strict parse of a node's message: an unknown or repeated control word, data without its
// length, or a payload that ends inside a field gives none and a reason.
std::optional<Message> decode_message(std::span<const uint8_t> payload, std::string* why = nullptr);

// A frame as the endpoint sends it; `damage_checksum` makes its sum wrong.
Bytes encode_frame(uint16_t pid, std::span<const uint8_t> payload, bool damage_checksum = false);

struct NodeFrame {
  uint16_t pid = 0;
  Bytes payload;
};

// Reassembles the node's frames from its writes. The node never sends anything but whole
// frames, so every byte that does not fit one is counted as a fault.
class FrameAssembler {
 public:
  std::vector<NodeFrame> feed(std::span<const uint8_t> piece);
  size_t rejected_bytes() const { return rejected_; }
  size_t pending_bytes() const { return pending_.size(); }

 private:
  Bytes pending_;
  size_t rejected_ = 0;
};

}  // namespace tyvo::testing::sim
