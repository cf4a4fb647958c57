// The seven sections. Each checks its part of the message first and sets nothing when the check
// fails; an absent part leaves every key alone.
#pragma once

#include <string>

#include "agent/components/configurator/configurator.h"

namespace tyvo::configurator {

// "endpoints": the whole new endpoint list, stored as the table discovery.
class EndpointsConfigurator final : public Configurator {
 public:
  std::string Name() const override { return "endpoints_configurator"; }
  Error Run(Context& context) const override;
};

// "naiveStrategyConf" or, without it, "randomStrategyConf": the collector's strategy.
class StrategyConfigurator final : public Configurator {
 public:
  std::string Name() const override { return "strategy_configurator"; }
  Error Run(Context& context) const override;
};

// "samplesUploadConf": the sample uploader's and the packer's toggles.
class SamplesUploadConfigurator final : public Configurator {
 public:
  std::string Name() const override { return "samples_upload_configurator"; }
  Error Run(Context& context) const override;
};

// "clientsConfiguration": MQTT broker, OTA and cloud-configuration polling.
class ClientsConfigurator final : public Configurator {
 public:
  std::string Name() const override { return "clients_configurator"; }
  Error Run(Context& context) const override;
};

// "scannerConf": the nearby-endpoint scanner.
class ScannerConfigurator final : public Configurator {
 public:
  std::string Name() const override { return "scanner_configurator"; }
  Error Run(Context& context) const override;
};

// "dnsCheckConfiguration": the reachability check.
class DnsCheckConfigurator final : public Configurator {
 public:
  std::string Name() const override { return "dns_check_configurator"; }
  Error Run(Context& context) const override;
};

// The configuration service's answer (message type 8): broker and cloud provider.
class CloudConfigurator final : public Configurator {
 public:
  std::string Name() const override { return "cloud_config_configurator"; }
  Error Run(Context& context) const override;
};

}  // namespace tyvo::configurator
