// The keys of the shared services bundle, all under "clients": cloud clients, storage paths and
// the node's key folder. The bundle declares them before any component declares its own.
#pragma once

#include <chrono>

#include "agent/config/config.h"

namespace tyvo::config {

// The default of clients.iot_dispatcher.upload_timeout; also what a value of 0 or less means.
inline constexpr std::chrono::minutes kDefaultUploadTimeout{10};

struct ClientsVars {
  StringVar iot_dispatcher_url;
  StringVar iot_dispatcher_token;
  DurationVar iot_dispatcher_upload_timeout;
  StringVar bolt_path;    // the old single-file store, migrated once into LevelDB
  StringVar levigo_path;  // the LevelDB folder
  StringVar ota_url;
  StringVar ota_token;
  StringVar ota_distribution_channel;
  StringVar tracking_url;
  StringVar tracking_token;
  StringVar keys_path;
};

// Declares the keys in the view `clients` (the root's "clients"), in the bundle's order.
ClientsVars DeclareClientsKeys(const Config& clients);

}  // namespace tyvo::config
