/*
 * Builds fresh section configurators: the six document sections in their running order, and the
 * cloud section on its own, since it takes the configuration service's answer rather than a
 * document.
 */
#include "agent/components/configurator/sections/sections.h"

#include "agent/components/configurator/sections/configurators.h"

namespace tyvo::configurator {

// A new list on each call, so a caller owns its sections and may move them out.
std::vector<std::unique_ptr<Configurator>> DocumentSections() {
  std::vector<std::unique_ptr<Configurator>> sections;
  sections.push_back(std::make_unique<EndpointsConfigurator>());
  sections.push_back(std::make_unique<StrategyConfigurator>());
  sections.push_back(std::make_unique<SamplesUploadConfigurator>());
  sections.push_back(std::make_unique<ClientsConfigurator>());
  sections.push_back(std::make_unique<ScannerConfigurator>());
  sections.push_back(std::make_unique<DnsCheckConfigurator>());
  return sections;
}

std::unique_ptr<Configurator> CloudSection() { return std::make_unique<CloudConfigurator>(); }

}  // namespace tyvo::configurator
