#include "agent/components/configurator/models/endpoint_list.h"
#include "agent/components/configurator/sections/configurators.h"
#include "agent/components/configurator/sections/section_kit.h"
#include "agent/utils/structs/structs.h"

namespace tyvo::configurator {

Error EndpointsConfigurator::Run(Context& context) const {
  auto document = DocumentOf(context);
  if (!document.ok()) return document.error();
  const auto& endpoints = (*document)->Endpoints;
  if (!endpoints.has_value()) return {};
  if (Error rejected = models::CheckEndpointList(*endpoints); !rejected.ok()) return rejected;

  // The list replaces the configured one as a whole: discovery.endpoints becomes an array of
  // tables, an empty list included. Each entry of the map is set below "discovery" so that the
  // file's other keys of that table stay.
  auto discovery = structs::ConfigTable(structs::Map(models::EPStruct{endpoints}));
  if (!discovery.ok()) return discovery.error();
  KeySetter keys(context);
  for (const auto& [key, value] : *discovery) keys.Set("discovery." + key, value);
  return keys.error();
}

}  // namespace tyvo::configurator
