// The services bundle: what the application creates once and hands to every component's
// Start. The bus exists from New on; the storage, the cloud clients and the node key folder
// from Init on, and they live until the process ends (Close closes only the bus).
#pragma once

#include <memory>
#include <string>

#include "agent/config/config.h"
#include "agent/pubsub/pubsub.h"
#include "libs/base/error.h"
#include "libs/clients/dispatcher/dispatcher_client.h"
#include "libs/clients/ota/ota_client.h"
#include "libs/clients/secrets/node_secret.h"
#include "libs/clients/tracking/event_client.h"
#include "libs/storage/storage.h"

namespace tyvo::clients {

class Clients {
 public:
  virtual ~Clients() = default;

  // Closes the bus; nothing else is closed.
  virtual Error Close() = 0;
  virtual config::Config ConfigRoot() const = 0;
  // Builds the dispatcher client, opens storage (migrating an old store once), builds the OTA
  // and tracking clients and opens the node key folder, in that order; the first failure is
  // returned and the rest skipped. Runs once, before any component starts.
  virtual Error Init() = 0;
  virtual std::shared_ptr<dispatcher::Client> IotDispatcher() const = 0;
  virtual std::shared_ptr<pubsub::Pubsub> Pubsub() const = 0;
  virtual std::shared_ptr<secrets::NodeSecret> Secreter() const = 0;
  virtual std::shared_ptr<storage::Storage> Storage() const = 0;
  // Copies: a holder may change its own (its time-out) without touching anyone else's.
  virtual tracking::IotEventClient TrackerClient() const = 0;
  virtual ota::IotOTAClient UpdateClient() const = 0;
};

// Creates the bus and declares the keys under "clients" of `root`; opens nothing.
std::unique_ptr<Clients> New(const config::Config& root, std::string node_id);

}  // namespace tyvo::clients
