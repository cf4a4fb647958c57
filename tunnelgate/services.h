// The tunnel gate's services bundle: the keys under "clients" that it declares, in the older
// form of the agent's bundle. The tunnel gate reads only the dispatcher's url and token.
#pragma once

#include <string>

#include "agent/config/config.h"
#include "libs/base/error.h"

namespace tyvo::tunnelgate {

struct DispatcherVars {
  config::StringVar url;
  config::StringVar token;
};

// Declares "url" and "token" of the view at "clients.iot_dispatcher".
DispatcherVars DeclareDispatcherKeys(const config::Config& dispatcher);

struct ServicesVars {
  DispatcherVars dispatcher;
  config::DurationVar dispatcher_upload_timeout;
  config::StringVar mqtt_broker_uri;
  config::StringVar mqtt_google_project_location;
  config::StringVar mqtt_google_project_id;
  config::StringVar mqtt_google_iot_registry;
  config::StringVar mqtt_keys_path;
  config::DurationVar mqtt_publish_interval;
  config::StringVar bolt_path;
  config::StringVar ota_url;
  config::StringVar ota_token;
  config::StringVar ota_distribution_channel;
  config::StringVar tracking_url;
  config::StringVar tracking_token;
};

// The folder of the running program.
Result<std::string> ExecutableFolder();

// Declares every key of the bundle under `clients` (the root's "clients"), in the bundle's order.
// `executable_folder` makes the default of "clients.bolt.path".
ServicesVars DeclareServicesKeys(const config::Config& clients, const std::string& executable_folder);

}  // namespace tyvo::tunnelgate
