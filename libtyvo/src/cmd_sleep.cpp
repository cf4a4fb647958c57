/*
 * Builds the sleep SET request and adds the seconds as two little-endian data bytes, but only when
 * they are not 0.
 */
#include "libtyvo/src/cmd_sleep.h"

namespace tyvo::cmd_sleep {

packet::Qomb SleepCommand::request() const {
  auto request = packet::Qomb::request(packet::QOMB_OPCODE_SET, attribute_);
  if (sleep_time_sec != 0) {
    cmd::Bytes data;
    bytes::append_le(data, sleep_time_sec, 2);
    request.set_data(std::move(data));
  }
  return request;
}

}  // namespace tyvo::cmd_sleep
