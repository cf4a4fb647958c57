/*
 * Reads the endpoint's identity as a chain of GET requests, one per step of Step: next builds the
 * request for the current step, and store_result records the reply and moves the step on. The
 * sensor type and orientation steps repeat once per sensor, with the sensor cursor in P0. A failed
 * reply becomes an error text, a kept default or an empty sensor entry, while a reply too short
 * for a 16-bit count or value ends the command as a bad reply. The hardware-type reply is the
 * last, and complete assembles and delivers the record.
 */
#include "libtyvo/src/cmd_info.h"

#include <cstdio>

#include "libtyvo/include/tyvo.h"
#include "libtyvo/src/text.h"

namespace tyvo::cmd_info {

using packet::attr;
using packet::Qomb;

namespace {

// kDone lies past every request, so next returns none once the state reaches it.
enum Step : uint32_t { kName, kType, kUuid, kFwVersion, kNumSensors, kSensorType, kSensorOrient, kHwType, kDone };

std::string error_text(const Qomb& reply) { return "error = " + std::to_string(reply.status_value()); }

}  // namespace

std::string format_fw_version(std::span<const uint8_t> raw) {
  if (raw.size() != 4) return "error";
  char text[12];
  std::snprintf(text, sizeof text, "%02x.%02x.%02x.%02x", raw[0], raw[1], raw[3], raw[2]);
  return text;
}

std::optional<cmd::Bytes> CmdInfo::next() {
  Qomb request;
  switch (state) {
    case kName: request = Qomb::request(packet::QOMB_OPCODE_GET, attr(packet::CORV_ATTR_EP_CTRL_NAME)); break;
    case kType: request = Qomb::request(packet::QOMB_OPCODE_GET, attr(packet::CORV_ATTR_EP_CTRL_TYPE)); break;
    case kUuid: request = Qomb::request(packet::QOMB_OPCODE_GET, attr(packet::CORV_ATTR_EP_CTRL_UUID)); break;
    case kFwVersion: request = Qomb::request(packet::QOMB_OPCODE_GET, attr(packet::CORV_ATTR_EP_FW_VER)); break;
    case kNumSensors: request = Qomb::request(packet::QOMB_OPCODE_GET, attr(packet::CORV_ATTR_EP_NUM_OF_SNSR)); break;
    case kSensorType:
      request = Qomb::request(packet::QOMB_OPCODE_GET, attr(packet::CORV_ATTR_EP_SNSR_TYPE));
      request.set_param(0, sensor);
      break;
    case kSensorOrient:
      request = Qomb::request(packet::QOMB_OPCODE_GET, attr(packet::CORV_ATTR_EP_SNSR_ORIENT));
      request.set_param(0, sensor);
      break;
    case kHwType: request = Qomb::request(packet::QOMB_OPCODE_GET, attr(packet::CORV_ATTR_EP_HW_TYPE)); break;
    default: return std::nullopt;
  }
  return request.get_payload();
}

void CmdInfo::next_sensor() {
  // With a sensor count of 0 the cursor goes to 1 and the step advances at once, so sensor 0 is
  // still asked once in each sensor step.
  ++sensor;
  if (sensor >= num_of_sensors) {
    sensor = 0;
    ++state;
  }
}

bool CmdInfo::store_result(Qomb reply) {
  const bool ok = cmd::status_ok(reply);
  switch (state) {
    case kName:
      result.name = ok ? text::from_char_codes(reply.data) : error_text(reply);
      ++state;
      return false;
    case kType:
      result.endpoint_type = ok ? text::from_char_codes(reply.data) : error_text(reply);
      ++state;
      return false;
    case kUuid:
      if (ok) result.uuid = reply.data;
      ++state;
      return false;
    case kFwVersion:
      // A failed firmware reply leaves fw_version empty, which complete formats as "error".
      if (ok) fw_version = reply.data;
      ++state;
      return false;
    case kNumSensors:
      // A failed count reply leaves num_of_sensors at 0.
      if (ok) {
        const auto count = cmd::first_two(reply.data);
        if (!count) {
          state = kDone;
          return deliver_bad_reply();
        }
        num_of_sensors = *count;
      }
      sensor = 0;
      ++state;
      return false;
    case kSensorType:
    case kSensorOrient: {
      // A failed reply pushes an empty value, so each vector's index stays the sensor number.
      std::optional<uint16_t> value;
      if (ok) {
        value = cmd::first_two(reply.data);
        if (!value) {
          state = kDone;
          return deliver_bad_reply();
        }
      }
      (state == kSensorType ? sensor_type : sensor_orientation).push_back(value);
      next_sensor();
      return false;
    }
    case kHwType:
      if (ok) {
        result.revision.hw_revision = text::from_utf8(reply.data).value_or("error");
      } else {
        result.revision.hw_revision = "sarn_alpha";
      }
      // Set before delivery, so any later next returns none.
      state = kDone;
      return complete();
    default: return false;
  }
}

bool CmdInfo::complete() {
  result.revision.name = "ebbo the king";
  result.revision.fw_version = format_fw_version(fw_version);
  // A sensor whose type or orientation was not received is left out rather than guessed.
  for (uint16_t i = 0; i < num_of_sensors; ++i) {
    // Guards each index against the vectors; a count of 0 skips the loop even though one entry
    // each was stored.
    if (i >= sensor_type.size() || i >= sensor_orientation.size()) break;
    if (!sensor_type[i] || !sensor_orientation[i]) continue;
    // Type and orientation keep only their low byte.
    result.sensors.push_back(
        {static_cast<uint8_t>(i), static_cast<uint8_t>(*sensor_type[i]), static_cast<uint8_t>(*sensor_orientation[i])});
  }
  result.driver_version = DRIVER_VERSION;
  return deliver(std::move(result));
}

}  // namespace tyvo::cmd_info
