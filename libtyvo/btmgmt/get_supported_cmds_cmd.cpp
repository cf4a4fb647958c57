/*
 * Builds the supported-commands request for no controller and decodes its reply into two lists of
 * 16-bit codes.
 */
#include "libtyvo/btmgmt/get_supported_cmds_cmd.h"

#include <algorithm>

namespace tyvo::btmgmt {

bool SupportedCmdsResult::is_cmd_supported(uint16_t code) const {
  // A linear search over the codes, which are kept in reply order.
  return std::find(commands.begin(), commands.end(), code) != commands.end();
}

bool SupportedCmdsResult::is_event_supported(uint16_t code) const {
  return std::find(events.begin(), events.end(), code) != events.end();
}

GetSupportedCmdsCommand::GetSupportedCmdsCommand(std::chrono::milliseconds timeout)
    : BasicCommand(kCode, kNoController, {}, timeout) {}

Result<SupportedCmdsResult> GetSupportedCmdsCommand::get_result() const {
  auto params = return_params(4);
  if (!params) return params.error();
  size_t commands = read_le16(params->data());
  size_t events = read_le16(params->data() + 2);
  // A count that claims more values than the reply carries is refused, not read past.
  if (params->size() < 4 + 2 * (commands + events)) return Error::UnknownError;
  SupportedCmdsResult result;
  const uint8_t* value = params->data() + 4;
  // Command codes come first, then event codes, in one run of little-endian values.
  for (size_t i = 0; i < commands; ++i, value += 2) result.add_cmd(read_le16(value));
  for (size_t i = 0; i < events; ++i, value += 2) result.add_event(read_le16(value));
  return result;
}

}  // namespace tyvo::btmgmt
