// TomlDiscovery: the mandatory component "toml discovery", which tells the agent which
// endpoints it serves. The list is discovery.endpoints of the configuration file, read and
// checked anew on every call.
#pragma once

#include <vector>

#include "agent/application/component.h"
#include "agent/components/discovery/address.h"

namespace tyvo::discovery {

class Discovery {
 public:
  virtual ~Discovery() = default;
  virtual Result<std::vector<Address>> Addresses() = 0;
  virtual Error Close() = 0;
};

class TomlDiscovery final : public application::Component, public Discovery {
 public:
  Error Close() override { return Error(); }
  std::string ID() const override { return "toml discovery"; }
  void InitConfiguration(const config::Config& root) override { root_ = root; }
  Error Start(clients::Clients&) override { return Error(); }

  // The configured endpoints. Fails when a "ble" entry's address is not a hardware address
  // ("invalid endpoints file: malformed mac address: %s") or when two entries have the same
  // address text ("invalid endpoints configuration an endpoint is mentioned multiple times").
  // The parts of an entry's deviceConfig that do not validate are dropped; the entry stays.
  Result<std::vector<Address>> Addresses() override;

 private:
  config::Config root_;
};

}  // namespace tyvo::discovery
