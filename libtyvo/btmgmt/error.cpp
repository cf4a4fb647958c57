#include "libtyvo/btmgmt/error.h"

#include <array>

namespace tyvo::btmgmt {
namespace {

struct Text {
  const char* name;
  const char* description;
};

constexpr std::array<Text, 24> kTexts = {{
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

constexpr uint8_t kLastStatus = 0x14;

}  // namespace

std::string to_string(Error error) { return kTexts.at(static_cast<size_t>(error)).name; }

std::string description(Error error) { return kTexts.at(static_cast<size_t>(error)).description; }

std::optional<Error> error_from_status(uint8_t status) {
  if (status == 0) return std::nullopt;
  if (status > kLastStatus) return Error::UnknownError;
  // Status 0x01 is UnknownCommand, the fourth value; the rest follow in order.
  return static_cast<Error>(static_cast<int>(Error::UnknownCommand) + status - 1);
}

}  // namespace tyvo::btmgmt
