// The endpoint side of the simulated BlueZ: what an endpoint simulator plugs into.
#pragma once

#include <cstdint>
#include <vector>

namespace tyvo::testing {

// The notification channel of one endpoint, open once the node has acquired it.
class EndpointLink {
 public:
  virtual ~EndpointLink() = default;
  // Sends one notification to the node; false when nobody holds the channel.
  virtual bool notify(const std::vector<uint8_t>& bytes) = 0;
};

// An endpoint behind the data service. Called on the simulator's bus thread.
class EndpointPeer {
 public:
  virtual ~EndpointPeer() = default;
  // The node wrote bytes to the receive characteristic (one WriteValue).
  virtual void on_write(const std::vector<uint8_t>& bytes, EndpointLink& link) = 0;
  // The node took the notification channel (AcquireNotify).
  virtual void on_notify_acquired(EndpointLink& /*link*/) {}
};

}  // namespace tyvo::testing
