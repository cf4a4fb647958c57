// Services for component tests: a real bus and a configuration store, and the storage a test
// opens itself (none by default).
#pragma once

#include <memory>

#include "agent/clients/clients.h"
#include "agent/config/config.h"
#include "agent/pubsub/pubsub.h"

namespace tyvo::application::testing {

class ComponentServices final : public clients::Clients {
 public:
  explicit ComponentServices(config::Config root, std::shared_ptr<pubsub::Pubsub> bus = pubsub::New(),
                             std::shared_ptr<storage::Storage> storage = nullptr)
      : root_(std::move(root)), bus_(std::move(bus)), storage_(std::move(storage)) {}

  Error Close() override { return bus_->Close(); }
  config::Config ConfigRoot() const override { return root_; }
  Error Init() override { return Error(); }
  std::shared_ptr<dispatcher::Client> IotDispatcher() const override { return dispatcher; }
  std::shared_ptr<pubsub::Pubsub> Pubsub() const override { return bus_; }
  std::shared_ptr<secrets::NodeSecret> Secreter() const override { return secreter_; }
  std::shared_ptr<storage::Storage> Storage() const override { return storage_; }
  tracking::IotEventClient TrackerClient() const override { return {}; }
  ota::IotOTAClient UpdateClient() const override { return update_client_; }

  // For components that need one; an empty client by default.
  void SetUpdateClient(ota::IotOTAClient client) { update_client_ = std::move(client); }
  // None by default.
  void SetSecreter(std::shared_ptr<secrets::NodeSecret> secreter) { secreter_ = std::move(secreter); }

  std::shared_ptr<dispatcher::Client> dispatcher;  // none unless a test sets one

 private:
  config::Config root_;
  std::shared_ptr<pubsub::Pubsub> bus_;
  std::shared_ptr<storage::Storage> storage_;
  ota::IotOTAClient update_client_;
  std::shared_ptr<secrets::NodeSecret> secreter_;
};

}  // namespace tyvo::application::testing
