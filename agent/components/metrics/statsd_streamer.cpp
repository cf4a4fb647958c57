/*
 * Forwards bus metrics to a StatsD server. Start parses metrics.statsd.address into a network
 * ("tcp" or "udp") and a host:port, subscribes a bounded queue to the metrics topic, and starts a
 * reader thread that calls Send for each message. Send skips anything that is not a metric, dials
 * a new connection for every message, and writes the message's StatsD text once. Failures are
 * logged and the next message is still tried.
 */
#include "agent/components/metrics/statsd_streamer.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "agent/pubsub/metric_message.h"
#include "libs/base/text.h"

namespace tyvo::metrics {

StatsdStreamer::StatsdStreamer(StatsdOptions options)
    : options_(options), log_(logging::NewContextLogger("statsd_streamer")) {}

void StatsdStreamer::InitConfiguration(const config::Config& root) {
  addr_ = root.V("metrics.statsd.address")
              .Default("udp://localhost:8125")
              .Usage("statsd address, e.g. udp://localhost:8125")
              .String();
}

Error StatsdStreamer::Start(clients::Clients& services) {
  std::string address = addr_.Get();
  if (address.empty()) return Error("statsd metrics streamer is disabled");
  std::size_t separator = address.find("://");
  if (separator == std::string::npos || address.find("://", separator + 3) != std::string::npos) {
    return Error("invalid address");
  }
  std::string network = address.substr(0, separator);
  if (network != "tcp" && network != "udp") return Error("only tcp:// and udp:// are supported");
  std::string to = address.substr(separator + 3);

  auto queue = std::make_shared<pubsub::MessageQueue>(options_.queue_capacity);
  services.Pubsub()->Subscribe(pubsub::TopicMetrics, queue);
  // The handler captures this. reader_ is declared last, so it is destroyed first, and its
  // destructor joins the thread before the other members go away.
  reader_.Start(queue, [this, network, to](const pubsub::MessagePtr& message) { Send(message, network, to); });
  return Error();
}

Error StatsdStreamer::Close() {
  reader_.Stop();
  return Error();
}

void StatsdStreamer::Send(const pubsub::MessagePtr& message, const std::string& network, const std::string& to) const {
  if (message->Type() != pubsub::message_type::kMetric) return;
  const auto* metric = dynamic_cast<const pubsub::MetricMessage*>(message.get());
  if (metric == nullptr) return;
  // The target is split again for every message, so a malformed host:port is logged once per
  // metric instead of failing Start.
  auto host_port = net::SplitHostPort(to);
  if (!host_port.ok()) {
    log_.Error("dial %s %s: %s", network, to, host_port.error());
    return;
  }
  auto connection = net::Dial(network, *host_port, options_.connect_timeout);
  if (!connection.ok()) {
    log_.Error("%s", connection.error());
    return;
  }
  std::string line = pubsub::StatsdMetricMessage(*metric).String();
  // MSG_NOSIGNAL stops a closed TCP peer from raising SIGPIPE. Anything less than the full line
  // counts as a failed write.
  if (::send(connection->get(), line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    log_.Error("write %s %s: %s", network, to, std::strerror(errno));
  }
}

}  // namespace tyvo::metrics
