/*
 * Applies the configuration service's answer, which is read through CloudDataOf rather than
 * DocumentOf. An absent CloudConfig changes nothing, and a config that cloudconfig::Validate
 * refuses sets no key. The broker key here is the same "clients.iot_mqtt.broker_uri" that the
 * clients section writes.
 */
#include "agent/components/configurator/sections/configurators.h"
#include "agent/components/configurator/sections/section_kit.h"
#include "libs/base/text.h"

namespace tyvo::configurator {

Error CloudConfigurator::Run(Context& context) const {
  auto answer = CloudDataOf(context);
  if (!answer.ok()) return answer.error();
  const auto& cloud = (*answer)->CloudConfig;
  if (!cloud.has_value()) return {};
  if (cloudconfig::CloudConfigValidation v = cloudconfig::Validate(cloud); !v.ok) {
    return Error(Format("failed validating cloud config with error: %s", v.message));
  }
  KeySetter keys(context);
  keys.SetPresent("clients.iot_mqtt.cloud_provider", cloud->CloudProvider);
  keys.SetPresent("clients.iot_mqtt.broker_uri", cloud->IotMqttBroker);
  // Without an Azure part, the API version and registry keys are not passed to the setter at all.
  if (cloud->Azure.has_value()) {
    keys.SetPresent("clients.iot_mqtt.api_version", cloud->Azure->AzureApiVersion);
    // One key holds the Google registry or the Azure hub name.
    keys.SetPresent("clients.iot_mqtt.google_iot_registry", cloud->Azure->IotHubName);
  }
  return keys.error();
}

}  // namespace tyvo::configurator
