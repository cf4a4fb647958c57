// StatsdStreamer: the optional component "statsd streamer"; sends every metric of the bus to a
// StatsD server as one datagram (udp://host:port) or one short connection (tcp://host:port).
#pragma once

#include <string>

#include "agent/application/component.h"
#include "agent/components/metrics/queue_reader.h"
#include "agent/utils/net/dial.h"
#include "libs/clients/logging/logger.h"

namespace tyvo::metrics {

struct StatsdOptions {
  Duration connect_timeout = std::chrono::seconds(1);  // a TCP server that does not answer
  std::size_t queue_capacity = 100;
};

class StatsdStreamer final : public application::Component {
 public:
  explicit StatsdStreamer(StatsdOptions options = {});

  // Stops reading the bus.
  Error Close() override;
  std::string ID() const override { return "statsd streamer"; }
  void InitConfiguration(const config::Config& root) override;
  // Fails when metrics.statsd.address is empty ("statsd metrics streamer is disabled"), is not
  // "<scheme>://<host:port>" ("invalid address") or has a scheme other than tcp and udp
  // ("only tcp:// and udp:// are supported").
  Error Start(clients::Clients& services) override;

 private:
  void Send(const pubsub::MessagePtr& message, const std::string& network, const std::string& to) const;

  StatsdOptions options_;
  logging::Logger log_;
  config::StringVar addr_;
  QueueReader reader_;
};

}  // namespace tyvo::metrics
