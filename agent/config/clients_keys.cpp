/*
 * Declares the configuration keys for the agent's service clients and reads their values into a
 * ClientsVars. The IoT dispatcher keys are read through a config suffixed with "iot_dispatcher",
 * the OTA keys through "ota", and the tracking keys through "tracking". The store paths and the
 * key folder are read directly on the given config. Every key carries a usage text, and most carry
 * a default.
 */
#include "agent/config/clients_keys.h"

#include <chrono>

#include "agent/config/build_settings.h"
#include "agent/config/shared_defaults.h"

namespace tyvo::config {

using namespace std::chrono_literals;

ClientsVars DeclareClientsKeys(const Config& clients) {
  ClientsVars vars;
  Config dispatcher = clients.WithKeySuffix("iot_dispatcher");
  // The dispatcher URL defaults to the one fixed at build time.
  vars.iot_dispatcher_url = dispatcher.V("url").Default(build::kDispatcherUrl).Usage("URL of iot dispatcher").String();
  vars.iot_dispatcher_token = dispatcher.V("token").Default("token").Usage("token for iot dispatcher").String();
  // Read as a duration, defaulting to the shared upload timeout.
  vars.iot_dispatcher_upload_timeout = dispatcher.V("upload_timeout")
                                           .Default(kDefaultUploadTimeout)
                                           .Usage("timeout for iot dispatcher data upload")
                                           .Duration();
  // Store paths use dotted keys on the clients config itself, not a suffixed config.
  vars.bolt_path =
      clients.V("bolt.path").Default("/data/sarn_node/sarn_collector.db").Usage("names the old store file").String();
  vars.levigo_path =
      clients.V("levigo.path").Default("/data/sarn_node/levigodb").Usage("names the LevelDB folder").String();
  Config ota = clients.WithKeySuffix("ota");
  // The OTA and tracking URLs and tokens declare no default.
  vars.ota_url = ota.V("url").Usage("URL of ota server").String();
  vars.ota_token = ota.V("token").Usage("auth token of ota server").String();
  vars.ota_distribution_channel = ota.V("distribution_channel")
                                      .Default(defaults::kOtaDistributionChannel)
                                      .Usage("ota distribution channel")
                                      .String();
  Config tracking = clients.WithKeySuffix("tracking");
  vars.tracking_url = tracking.V("url").Usage("URL of event tracking server").String();
  vars.tracking_token = tracking.V("token").Usage("auth token of tracking server").String();
  vars.keys_path = clients.V("iot_mqtt.keys_path").Default("/data/sarn_node/keys").Usage("node keys path").String();
  return vars;
}

}  // namespace tyvo::config
