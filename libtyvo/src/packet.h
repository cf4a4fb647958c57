// The endpoint link: frames (`Packet`), the protocol message inside a frame (`Qomb`) and the
// protocol's constant tables. The codec keeps no state between calls.
//
// Frame: 55 AA, pid (LE16), payload length n (LE16), payload, checksum. The checksum is the
// 16-bit wrapping sum of every byte before it; the node writes it low byte first, the endpoint
// high byte first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "libtyvo/src/bytes.h"

namespace tyvo::packet {

using bytes::Bytes;

inline constexpr uint8_t PREAMBLE_A = 0x55;
inline constexpr uint8_t PREAMBLE_B = 0xAA;
inline constexpr size_t kFrameOverhead = 8;
inline constexpr size_t kMaxPayload = 65535;

enum Opcode : uint16_t {
  QOMB_OPCODE_GET = 1,
  QOMB_OPCODE_SET = 2,
  QOMB_OPCODE_GETRESP = 3,
  QOMB_OPCODE_TRAP = 4,
  QOMB_OPCODE_TRAPREPRESS = 5,
  QOMB_OPCODE_STREAM = 6,
};

enum Ctl : uint16_t {
  QOMB_CTL_NONE = 0,
  QOMB_CTL_OPCODE = 0xF001,
  QOMB_CTL_ATTR = 0xF002,
  QOMB_CTL_DATA_LENGTH = 0xF003,
  QOMB_CTL_DATA = 0xF004,
  QOMB_CTL_STATUS = 0xF005,
  QOMB_CTL_PARAM_0 = 0xF100,
  QOMB_CTL_PARAM_31 = 0xF11F,
};

enum Status : uint16_t {
  QOMB_STATUS_OK = 0,
  QOMB_STATUS_NO_RESPONSE_NEEDED = 1,
  QOMB_STATUS_MISSING_OPCODE = 2,
  QOMB_STATUS_INVALID_OPCODE = 3,
  QOMB_STATUS_DUPLICATE_OPCODE = 4,
  QOMB_STATUS_MISSING_ATTR = 5,
  QOMB_STATUS_INVALID_ATTR = 6,
  QOMB_STATUS_OPCODE_ATTR_MISMATCH = 7,
  QOMB_STATUS_DUPLICATE_ATTR = 8,
  QOMB_STATUS_MISSING_PARAM = 9,
  QOMB_STATUS_INVALID_PARAM = 10,
  QOMB_STATUS_DUPLICATE_PARAM = 11,
  QOMB_STATUS_TOO_MANY_PARAMS = 12,
  QOMB_STATUS_MISSING_DATA_LENGTH = 13,
  QOMB_STATUS_INVALID_DATA_LENGTH = 14,
  QOMB_STATUS_DUPLICATE_DATA_LENGTH = 15,
  QOMB_STATUS_MISSING_DATA = 16,
  QOMB_STATUS_INVALID_DATA = 17,
  QOMB_STATUS_DUPLICATE_DATA = 18,
  QOMB_STATUS_BUSY = 19,
  QOMB_STATUS_UNKNOWN_CR = 20,
  QOMB_STATUS_DUPLICATE_STATUS = 21,
  QOMB_STATUS_NOT_ALLOWED = 22,
  QOMB_STATUS_STREAM_DATA_OK = 23,
  QOMB_STATUS_STREAM_DATA_OK_LAST = 24,
  QOMB_STATUS_STREAM_EP_DATA_ERROR = 25,
  QOMB_STATUS_STREAM_INFO = 26,
  QOMB_STATUS_LOG_EVENT_QUEUE_EMPTY = 27,
};

// Attribute titles: the high byte of an attribute number.
enum Title : uint8_t {
  CORV_ATTR_TITLE_EP_CTRL = 1,
  CORV_ATTR_TITLE_SAMPLE_SETTING = 2,
  CORV_ATTR_TITLE_SAMPLE_HANDLING = 3,
  CORV_ATTR_TITLE_DFU_HANDLING = 4,
  CORV_ATTR_TITLE_CONNECTION = 5,
  CORV_ATTR_TITLE_TESTS = 6,
};

// Attribute indices, one enumeration per title.
enum Ctrl : uint8_t {
  CORV_ATTR_EP_CTRL_TYPE = 1,
  CORV_ATTR_EP_CTRL_NAME,
  CORV_ATTR_EP_CTRL_UUID,
  CORV_ATTR_EP_FW_VER,
  CORV_ATTR_EP_UPTIME,
  CORV_ATTR_EP_CLOCK,
  CORV_ATTR_EP_BATTERY,
  CORV_ATTR_EP_TEMPERATURE,
  CORV_ATTR_EP_REBOOT,
  CORV_ATTR_EP_ERASE_FLASH,
  CORV_ATTR_EP_PROD_LIFE_CYCLE,
  CORV_ATTR_EP_NUM_OF_SNSR,
  CORV_ATTR_EP_SNSR_TYPE,
  CORV_ATTR_EP_SNSR_ORIENT,
  CORV_ATTR_EP_WORK_MODE,
  CORV_ATTR_EP_SLEEP_NOW,
  CORV_ATTR_EP_LEDS_CTRL,
  CORV_ATTR_EP_GET_LOG_EVENT,
  CORV_ATTR_EP_HW_TYPE,
};

enum SampleSetting : uint8_t {
  CORV_ATTR_SAMPLE_SETTING_DURATION = 0,
  CORV_ATTR_SAMPLE_SETTING_FREQ,
  CORV_ATTR_SAMPLE_SETTING_S2S,
  CORV_ATTR_MOTION_DETECTION_CONFIG,
  CORV_ATTR_ADXL362_CONFIG,
  CORV_ATTR_SAMPLE_SENSORS,
};

enum SampleHandling : uint8_t {
  CORV_ATTR_SAMPLE_HANDLING_SIZE = 0,
  CORV_ATTR_SAMPLE_HANDLING_TIME,
  CORV_ATTR_SAMPLE_HANDLING_GET,
  CORV_ATTR_SAMPLE_HANDLING_DEL,
  CORV_ATTR_SAMPLE_HANDLING_INFO,
  CORV_ATTR_SAMPLE_HANDLING_DEL_ALL,
  CORV_ATTR_SAMPLE_HANDLING_SAMPLE_NOW,
  CORV_ATTR_SAMPLE_HANDLING_GET_STREAM,
};

enum Dfu : uint8_t {
  CORV_ATTR_DFU_START = 0,
  CORV_ATTR_DFU_DATA,
  CORV_ATTR_DFU_DONE,
};

enum Connection : uint8_t {
  CORV_ATTR_CONNECTION_DISCONNECT = 1,
};

enum Tests : uint8_t {
  CORV_ATTR_TESTS_VIB_MAG_SENSORS = 0,
  CORV_ATTR_TESTS_LVB_SENSOR,
  CORV_ATTR_TESTS_TEMP_SENSOR,
  CORV_ATTR_TESTS_BAT,
  CORV_ATTR_TESTS_FLASH,
  CORV_ATTR_TESTS_LAST,
};

// An attribute: its index within a title. On the wire: title * 256 + index.
struct Attr {
  uint8_t value;
  Title title;

  constexpr uint16_t number() const { return static_cast<uint16_t>(title << 8 | value); }
};

constexpr Attr attr(Ctrl index) { return {index, CORV_ATTR_TITLE_EP_CTRL}; }
constexpr Attr attr(SampleSetting index) { return {index, CORV_ATTR_TITLE_SAMPLE_SETTING}; }
constexpr Attr attr(SampleHandling index) { return {index, CORV_ATTR_TITLE_SAMPLE_HANDLING}; }
constexpr Attr attr(Dfu index) { return {index, CORV_ATTR_TITLE_DFU_HANDLING}; }
constexpr Attr attr(Connection index) { return {index, CORV_ATTR_TITLE_CONNECTION}; }
constexpr Attr attr(Tests index) { return {index, CORV_ATTR_TITLE_TESTS}; }

// The configuration key of a configuration command.
enum SetCfgParam : uint8_t {
  SETCFG_SET_FREQ = 0,
  SETCFG_SET_DURATION = 1,
  SETCFG_SET_S2S_DURATION = 2,
  SETCFG_SET_CLOCK = 3,
  SETCFG_SET_MOTION_DETECT = 4,
  SETCFG_SET_ADXL362 = 5,
  SETCFG_SET_SAMPLE_SENSORS = 6,
};

// Bits of the first data byte of a trap.
enum TrapDataBitOffset : uint8_t {
  TRAP_DATA_OFST_ACTV_MACHINE_ON = 0,
  TRAP_DATA_OFST_ACTV_MACHINE_OFF = 1,
  TRAP_DATA_OFST_DATA_AVAILABLE = 2,
  TRAP_DATA_OFST_LOG_EVENTS_AVAILABLE = 3,
};

// Bits of the feature word in parameter 2 of a trap.
enum TrapSupportedFeatBitOffset : uint8_t {
  TRAP_FEAT_OFST_STREAMING = 0,
  TRAP_FEAT_OFST_COMPRESSION = 1,
  TRAP_FEAT_OFST_MOTION_DETECTION = 2,
  TRAP_FEAT_OFST_SAMPLE_ON_ACTIVITY = 3,
};

struct FrameSearch;

struct Packet {
  uint16_t pid = 0;
  uint16_t crc = 0;
  Bytes payload;

  // A frame to send; payloads longer than kMaxPayload cannot be framed (std::length_error).
  static Packet from_pid_and_bytes(uint16_t pid, std::span<const uint8_t> bytes);
  // Finds the first valid frame that the endpoint sent in `buffer`; does not change it.
  static FrameSearch from_bytes(std::span<const uint8_t> buffer);

  // The encoded frame as the node sends it (checksum low byte first).
  Bytes to_bytes() const;
  size_t size() const { return payload.size() + kFrameOverhead; }
};

// Outcome of a frame search: bytes at the front that belong to no frame, and the first
// complete frame after them, if any.
struct FrameSearch {
  size_t skip = 0;
  std::optional<Packet> packet;
};

// A frame search that goes on where it stopped when more bytes arrive, so that a long frame
// coming in many pieces is read once rather than from its start at every piece. Each call
// takes the buffer of the call before minus the bytes it reported as skipped, with the new
// bytes appended; after a frame is found the next call starts at the byte after the frame.
class FrameScanner {
 public:
  FrameSearch scan(std::span<const uint8_t> buffer);

 private:
  enum State { kPreambleA, kPreambleB, kPidLow, kPidHigh, kLengthLow, kLengthHigh, kPayload, kChecksumLow };

  State state_ = kPreambleA;
  uint16_t sum_ = 0;
  size_t read_ = 0;  // bytes of the current candidate taken so far
  uint16_t pid_ = 0;
  uint16_t length_ = 0;
  uint8_t checksum_high_ = 0;
};

struct CtrlValPair {
  uint16_t ctrl = 0;
  uint16_t val = 0;

  bool present() const { return ctrl != 0; }
};

inline constexpr size_t kNumParams = 32;

struct Qomb {
  CtrlValPair opcode;
  CtrlValPair attribute;
  CtrlValPair status;
  std::array<CtrlValPair, kNumParams> param{};
  CtrlValPair data_length;
  uint16_t data_ctrl = 0;
  Bytes data;
  uint16_t num_of_params = 0;

  // Parses a frame payload; a control word it cannot take ends the message there.
  static Qomb from(std::span<const uint8_t> payload);
  static Qomb trap_repress();
  // A GET or SET of `attribute` with no parameters and no data yet.
  static Qomb request(Opcode op, Attr attribute);

  bool is_trap() const { return opcode.val == QOMB_OPCODE_TRAP; }
  std::optional<uint16_t> get_param(uint8_t k) const;
  Bytes get_data() const { return data; }
  Bytes get_payload() const;

  // Request building: parameter k (num_of_params grows to cover it) and the data block.
  void set_param(uint8_t k, uint16_t value);
  void set_data(Bytes bytes);
  // The reply's status; an absent status pair reads as QOMB_STATUS_OK.
  uint16_t status_value() const { return status.val; }
};

}  // namespace tyvo::packet
