/*
 * Maps each Error to its name and description through one table indexed by the enum's value, and
 * turns a kernel status byte into an Error by counting on from UnknownCommand.
 */
#include "libtyvo/btmgmt/error.h"

#include <array>

namespace tyvo::btmgmt {
namespace {

struct Text {
  const char* name;
  const char* description;
};

// One entry per Error in enum order, 24 in all. at() throws std::out_of_range for a value outside
// the table.
constexpr std::array<Text, static_cast<size_t>(Error::UnknownError) + 1> kTexts = {{
    {"SocketError", "Error opening socket"},
    {"BindError", "Error binding to a socket"},
    {"NoResponse", "Response has not been stored"},
    {"UnknownCommand", "Unknown command"},
    {"NotConnected", "Not connected"},
    {"Failed", "Failed"},
    {"ConnectFailed", "Connect failed"},
    {"AuthenticationFailed", "Authentication failed"},
    {"NotPaired", "Not paired"},
    {"NoResources", "No resources"},
    {"Timeout", "Timeout"},
    {"AlreadyConnected", "Already connected"},
    {"Busy", "Busy"},
    {"Rejected", "Rejected"},
    {"NotSupported", "Not supported"},
    {"InvalidParameters", "Invalid parameters"},
    {"Disconnected", "Disconnected"},
    {"NotPowered", "Not powered"},
    {"Canceled", "Canceled"},
    {"InvalidIndex", "Invalid index"},
    {"RFKilled", "RF killed"},
    {"AlreadyPaired", "Already paired"},
    {"PermissionDenied", "Permission denied"},
    {"UnknownError", "Unknown error"},
}};

}  // namespace

std::string to_string(Error error) { return kTexts.at(static_cast<size_t>(error)).name; }

std::string description(Error error) { return kTexts.at(static_cast<size_t>(error)).description; }

std::optional<Error> error_from_status(uint8_t status) {
  if (status == 0) return std::nullopt;
  if (status > kLastKernelStatus) return Error::UnknownError;
  // Status 0x01 maps to UnknownCommand (3). Status 0x05 gives 3 + 5 - 1 = 7, which is
  // AuthenticationFailed.
  return static_cast<Error>(static_cast<int>(Error::UnknownCommand) + status - kFirstKernelStatus);
}

}  // namespace tyvo::btmgmt
