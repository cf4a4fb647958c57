#include "testing/endpoint_sim/bluez_peer.h"

namespace tyvo::testing::sim {

namespace {

// What BlueZ holds: forwards to the endpoint on the bus thread, never blocks there.
class Peer : public EndpointPeer {
 public:
  explicit Peer(std::shared_ptr<EndpointSim> sim) : sim_(std::move(sim)) {}

  void on_write(const std::vector<uint8_t>& bytes, EndpointLink&) override { sim_->on_write(bytes); }
  void on_notify_acquired(EndpointLink&) override { sim_->on_connected(); }

 private:
  std::shared_ptr<EndpointSim> sim_;
};

}  // namespace

BluezEndpoint::BluezEndpoint(BluezSim& bluez, std::string address, std::shared_ptr<EndpointSim> sim)
    : bluez_(bluez), address_(std::move(address)), sim_(std::move(sim)) {
  bluez_.set_peer(address_, std::make_shared<Peer>(sim_));
  thread_ = std::thread([this] { deliver(); });
}

BluezEndpoint::~BluezEndpoint() {
  running_.store(false);
  thread_.join();
  bluez_.set_peer(address_, nullptr);
}

void BluezEndpoint::deliver() {
  while (running_.load()) {
    auto output = sim_->take_output(std::chrono::milliseconds(20));
    if (!output) continue;
    if (output->kind == Output::DropLink) {
      bluez_.drop_link(address_);
    } else {
      bluez_.notify(address_, output->bytes);  // lost while nobody holds the channel, as on air
    }
  }
}

}  // namespace tyvo::testing::sim
