/*
 * Applies the "clientsConfiguration" part of a document message to the agent's TOML keys. If the
 * part is absent, nothing is done and no error is returned. A part that fails models::Validate
 * returns an error before any KeySetter exists, so no key is set. Otherwise each field goes to
 * SetPresent with its key, and keys.error() is returned at the end.
 */
#include "agent/components/configurator/sections/configurators.h"
#include "agent/components/configurator/sections/section_kit.h"
#include "libs/base/text.h"

namespace tyvo::configurator {

Error ClientsConfigurator::Run(Context& context) const {
  auto document = DocumentOf(context);
  if (!document.ok()) return document.error();
  const auto& clients = (*document)->ClientsConfiguration;
  // An empty Error means success with no key set.
  if (!clients.has_value()) return {};
  if (models::Validation v = models::Validate(clients); !v.ok) {
    return Error(Format("failed validating clients config with error: %s", v.message));
  }
  // The keys are set only after validation has passed.
  KeySetter keys(context);
  keys.SetPresent("clients.iot_mqtt.broker_uri", clients->IotMqttBroker);
  keys.SetPresent("clients.ota.distribution_channel", clients->OtaDistributionChannel);
  keys.SetPresent("clients.ota.max_delay", clients->OtaMaxDelay);
  keys.SetPresent("clients.iot_config.cloud_configurator_toggle", clients->CloudConfigToggle);
  keys.SetPresent("clients.iot_config.cloud_configurator_interval", clients->CloudConfigInterval);
  keys.SetPresent("clients.iot_config.cloud_configurator_randomization", clients->CloudConfigRandomization);
  return keys.error();
}

}  // namespace tyvo::configurator
