// The options of a Google client of a test broker's JWT listener: the node "node-1" of
// "registry" in "project", its tokens signed by the node's key, publishing from `queue`. The
// caller sets the publishing intervals.
#pragma once

#include <memory>

#include "libs/base/text.h"
#include "libs/clients/mqtt/client.h"
#include "libs/clients/secrets/node_secret.h"
#include "testing/mqtt_broker/mqtt_broker.h"

namespace tyvo::mqtt {

inline std::shared_ptr<GoogleClientOptions> JwtListenerOptions(const testing::MqttBroker& broker,
                                                               const secrets::NodeSecret& secret,
                                                               std::shared_ptr<storage::Queue> queue) {
  auto options = std::make_shared<GoogleClientOptions>();
  options->DeviceID = "node-1";
  options->RegistryID = "registry";
  options->ProjectID = "project";
  options->ProjectLocation = "europe-west1";
  options->BrokerURL = Format("ssl://127.0.0.1:%d", broker.jwt_port());
  options->QueueStorage = std::move(queue);
  options->JWTSigner = secret.GetJWTSigner();
  return options;
}

}  // namespace tyvo::mqtt
