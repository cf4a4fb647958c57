/*
 * Builds the work-mode request and turns its reply into a WorkMode record. When set_get is true it
 * sends a SET with the mode as parameter 0; when false it sends a GET. A SET answer echoes the
 * requested mode, while a GET answer takes the mode from the first two data bytes.
 */
#include "libtyvo/src/cmd_workmode.h"

namespace tyvo::cmd_workmode {

packet::Qomb CmdWorkMode::request() const {
  auto request = packet::Qomb::request(set_get ? packet::QOMB_OPCODE_SET : packet::QOMB_OPCODE_GET,
                                       packet::attr(packet::CORV_ATTR_EP_WORK_MODE));
  if (set_get) request.set_param(0, work_mode);
  return request;
}

errors::Result<endpoint::WorkMode> CmdWorkMode::result_from(const packet::Qomb& reply) const {
  const uint8_t status = cmd::status_ok(reply) ? 1 : 0;
  // A SET never reads the reply data: the requested mode comes back with status 1 or 0.
  if (set_get) return endpoint::WorkMode{work_mode, status};
  // A refused GET still yields a record with status 0. Its mode is read from the data if two bytes
  // are present, and is 0 otherwise.
  if (!cmd::status_ok(reply)) return endpoint::WorkMode{cmd::first_two(reply.data).value_or(0), 0};
  const auto mode = cmd::first_two(reply.data);
  // An accepted GET with fewer than two data bytes is an error, not mode 0.
  if (!mode) return errors::make_error<errors::BadParamsError>();
  return endpoint::WorkMode{*mode, status};
}

}  // namespace tyvo::cmd_workmode
