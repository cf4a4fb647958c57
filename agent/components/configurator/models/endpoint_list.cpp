/*
 * Checks a new endpoint list in one pass and returns at the first failing entry. Two sets collect
 * the addresses and endpoint numbers already seen, so a duplicate is caught at its second
 * appearance. The address format is checked before the device type. Because of that order, an
 * entry of another type with a malformed address reports the address, not the type.
 */
#include "agent/components/configurator/models/endpoint_list.h"

#include <set>

#include "agent/components/discovery/hardware_address.h"
#include "libs/base/text.h"
#include "libtyvo/btmgmt/address.h"

namespace tyvo::configurator::models {

namespace {

// A "ble" address must parse as an LE random address. Any other type only needs to pass the
// general hardware-address test, so "C4-7C-8D-6A-00-01" passes here for such an entry.
bool WellFormedAddress(const EndpointData& endpoint) {
  // A malformed "ble" address would fail the endpoint's creation at every start of the agent.
  if (endpoint.Type == "ble") {
    return btmgmt::Address::from_string(endpoint.Address, btmgmt::AddressType::LeRandom).has_value();
  }
  return discovery::IsHardwareAddress(endpoint.Address);
}

// Only ASCII a to z change, so "c4:7c" and "C4:7C" become the same set key. Every other byte
// passes through unchanged.
std::string UpperCaseAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

}  // namespace

Error CheckEndpointList(const std::vector<EndpointData>& endpoints) {
  std::set<std::string> addresses;
  std::set<std::int32_t> numbers;
  for (const EndpointData& endpoint : endpoints) {
    if (!WellFormedAddress(endpoint)) {
      return Error(Format("invalid endpoints file: malformed mac address: %s", endpoint.Address));
    }
    // The set holds the upper-cased form, but the message quotes the address exactly as it
    // arrived.
    if (!addresses.insert(UpperCaseAscii(endpoint.Address)).second) {
      return Error(Format("duplicated endpoint arrived in configuration %s", endpoint.Address));
    }
    if (!numbers.insert(endpoint.EndpointNum).second) {
      return Error(Format("duplicated endpoint arrived in configuration %v", endpoint.EndpointNum));
    }
    if (endpoint.DeviceID != 0) {
      return Error(Format("configuration of device id to use with this ep is different then 0 %v", endpoint.DeviceID));
    }
    if (endpoint.Type != "ble") {
      return Error(Format("configuration of device type [expected=ble] but [actual=%v]", endpoint.Type));
    }
    // The device configuration is checked last, and its own message is returned unchanged.
    if (Validation v = Validate(endpoint.DeviceCfg); !v.ok) return Error(v.message);
  }
  return {};
}

}  // namespace tyvo::configurator::models
