/*
 * Checks a decoded cloud configuration and writes it back as JSON under the same member names the
 * decoder reads.
 */
#include "libs/clients/cloudconfig/cloud_configuration.h"

#include <set>

#include "libs/base/text.h"

namespace tyvo::cloudconfig {

using json::Put;

// A missing configuration is valid. The version is checked first, so a negative version with a bad
// provider reports the version; an absent provider passes, while an empty one is refused.
CloudConfigValidation Validate(const std::optional<CloudConfiguration>& config) {
  static const std::set<std::string> kSupportedProviders = {kProviderGoogle, kProviderAzure};
  if (!config) return {};
  if (config->Version < 0) return {false, "cloud config version cannot be negative"};
  if (config->CloudProvider && kSupportedProviders.count(*config->CloudProvider) == 0) {
    return {false, Format("unsupported cloud provider: [%s]", *config->CloudProvider)};
  }
  return {};
}

nlohmann::ordered_json ToJson(const CloudConfiguration& config) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  Put(o, "iotMqttBroker", config.IotMqttBroker);
  // Leaving version 0 out makes an empty configuration write "{}".
  if (config.Version != 0) o["version"] = config.Version;
  Put(o, "cloudProvider", config.CloudProvider);
  Put(o, "azureConfig", config.Azure);
  return o;
}

}  // namespace tyvo::cloudconfig
