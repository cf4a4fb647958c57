// Plugs a simulated endpoint into the simulated BlueZ as the endpoint behind one device: the
// node's WriteValue calls reach the endpoint, and a delivery thread of its own sends the
// endpoint's notifications through BlueZ's notification channel and drops the link when the
// endpoint does. Destroy it before the BluezSim it serves.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "testing/bluez_sim/bluez_sim.h"
#include "testing/endpoint_sim/endpoint_sim.h"

namespace tyvo::testing::sim {

class BluezEndpoint {
 public:
  BluezEndpoint(BluezSim& bluez, std::string address, std::shared_ptr<EndpointSim> sim);
  ~BluezEndpoint();

  BluezEndpoint(const BluezEndpoint&) = delete;
  BluezEndpoint& operator=(const BluezEndpoint&) = delete;

 private:
  void deliver();

  BluezSim& bluez_;
  std::string address_;
  std::shared_ptr<EndpointSim> sim_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

}  // namespace tyvo::testing::sim
