// The tunnel gate's services bundle in its older form: the keys under "clients", and the
// clients it would set up. The tunnel gate itself only declares the keys and reads the
// dispatcher's two; Init and Close belong to the bundle for its older users and are built over
// the agent's own clients (the older ones differed in ways the tunnel gate never meets).
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "agent/config/config.h"
#include "agent/pubsub/pubsub.h"
#include "libs/base/error.h"
#include "libs/clients/dispatcher/dispatcher_client.h"
#include "libs/clients/mqtt/client.h"
#include "libs/clients/ota/ota_client.h"
#include "libs/clients/tracking/event_client.h"
#include "libs/storage/storage.h"
#include "tunnelgate/services.h"

namespace tyvo::tunnelgate {

class OlderBundle {
 public:
  // Declares the keys under root's "clients" and creates the bus; opens nothing.
  OlderBundle(const config::Config& root, std::string node_id, const std::string& executable_folder,
              mqtt::ClientTimings mqtt_timings = {});
  ~OlderBundle();
  OlderBundle(const OlderBundle&) = delete;
  OlderBundle& operator=(const OlderBundle&) = delete;

  // Sets up the dispatcher client, the single-file store, the OTA and tracking clients and the
  // MQTT client (which starts connecting), in that order; the first failure is returned and
  // nothing made before it is undone.
  Error Init();
  // Closes the MQTT client, when one was made, then the bus.
  Error Close();

  std::shared_ptr<dispatcher::Client> IotDispatcher() const { return dispatcher_; }
  std::shared_ptr<mqtt::Client> IoTMqtt() const { return mqtt_; }
  std::shared_ptr<storage::Storage> Storage() const { return storage_; }
  config::Config ConfigRoot() const { return root_; }
  std::shared_ptr<pubsub::Pubsub> Pubsub() const { return pubsub_; }
  ota::IotOTAClient UpdateClient() const { return ota_; }
  tracking::IotEventClient TrackerClient() const { return tracking_; }
  const ServicesVars& Vars() const { return vars_; }

 private:
  Error InitIotMqtt();
  void OnConfiguration(const std::string& payload);

  config::Config root_;
  std::string node_id_;
  ServicesVars vars_;
  mqtt::ClientTimings mqtt_timings_;
  logging::Logger log_;
  std::shared_ptr<pubsub::Pubsub> pubsub_;
  std::shared_ptr<dispatcher::Client> dispatcher_;
  std::shared_ptr<storage::Storage> storage_;
  ota::IotOTAClient ota_;
  tracking::IotEventClient tracking_;
  std::shared_ptr<mqtt::Client> mqtt_;
  std::thread mqtt_task_;  // runs the client's Connect until Close
};

}  // namespace tyvo::tunnelgate
