/*
 * Declares the configuration keys, with defaults and usage texts, under "clients": the
 * iot_dispatcher, iot_mqtt, ota and tracking subtrees and the dotted key bolt.path. The
 * dispatcher's url and token are declared by their own function so that the tinc check can declare
 * just those two. The executable's folder, found through /proc/self/exe, makes the default store
 * path.
 */
#include "tunnelgate/services.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "agent/config/build_settings.h"
#include "libs/base/text.h"

namespace tyvo::tunnelgate {

using namespace std::chrono_literals;

DispatcherVars DeclareDispatcherKeys(const config::Config& dispatcher) {
  return {dispatcher.V("url").Default(config::build::kDispatcherUrl).Usage("URL of iot dispatcher").String(),
          dispatcher.V("token").Default("token").Usage("token for iot dispatcher").String()};
}

Result<std::string> ExecutableFolder() {
  std::vector<char> buffer(4096);
  // readlink does not add a terminating NUL, so the length it returns is what sizes the path.
  ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return Error(Format("readlink /proc/self/exe: %s", std::strerror(errno)));
  // A result that fills the whole buffer may be truncated, so 4096 bytes or more is rejected.
  if (static_cast<std::size_t>(n) >= buffer.size()) return Error("readlink /proc/self/exe: path too long");
  std::string path(buffer.data(), static_cast<std::size_t>(n));
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return Error(Format("executable path %q has no folder", path));
  // "/usr/bin/tunnelgate" gives "/usr/bin", while "/tunnelgate" gives "/" rather than an empty
  // string.
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

ServicesVars DeclareServicesKeys(const config::Config& clients, const std::string& executable_folder) {
  ServicesVars vars;
  config::Config dispatcher = clients.WithKeySuffix("iot_dispatcher");
  vars.dispatcher = DeclareDispatcherKeys(dispatcher);
  vars.dispatcher_upload_timeout =
      dispatcher.V("upload_timeout").Default(10min).Usage("timeout for iot dispatcher data upload").Duration();
  config::Config mqtt = clients.WithKeySuffix("iot_mqtt");
  vars.mqtt_broker_uri = mqtt.V("broker_uri")
                             .Default(config::build::kGoogleBridgeBrokerUri)
                             .Usage("google iot-core broker uri for mqtt")
                             .String();
  vars.mqtt_google_project_location =
      mqtt.V("google_project_location").Default("us-central1").Usage("google iot-core region location").String();
  vars.mqtt_google_project_id =
      mqtt.V("google_project_id").Default(config::build::kGoogleProjectId).Usage("google iot-core project id").String();
  vars.mqtt_google_iot_registry =
      mqtt.V("google_iot_registry").Default("corvane").Usage("google iot-core registry").String();
  vars.mqtt_keys_path = mqtt.V("keys_path").Default("/data/sarn_node/keys").Usage("keys for mqtt").String();
  vars.mqtt_publish_interval = mqtt.V("publish_interval").Default(2s).Usage("daemon publish interval").Duration();
  // bolt.path is a dotted key directly under clients, not a subtree. With the folder "/opt/sarn"
  // its default is "/opt/sarn/sarn_collector.db".
  vars.bolt_path = clients.V("bolt.path")
                       .Default(Format("%s/sarn_collector.db", executable_folder))
                       .Usage("path to bolt db file")
                       .String();
  config::Config ota = clients.WithKeySuffix("ota");
  // The OTA and tracking url and token get no default, so they stay unset until configured, and
  // Init treats them as missing.
  vars.ota_url = ota.V("url").Usage("URL of ota server").String();
  vars.ota_token = ota.V("token").Usage("auth token of ota server").String();
  vars.ota_distribution_channel =
      ota.V("distribution_channel").Default("stable").Usage("ota distribution channel").String();
  config::Config tracking = clients.WithKeySuffix("tracking");
  vars.tracking_url = tracking.V("url").Usage("URL of event tracking server").String();
  vars.tracking_token = tracking.V("token").Usage("auth token of tracking server").String();
  return vars;
}

}  // namespace tyvo::tunnelgate
