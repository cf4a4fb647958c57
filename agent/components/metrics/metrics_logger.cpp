/*
 * Logs every message on the metrics topic. Start subscribes a fresh queue and hands it to a
 * QueueReader whose thread writes each message's String() at info level. Close stops that reader.
 */
#include "agent/components/metrics/metrics_logger.h"

namespace tyvo::metrics {

MetricsLogger::MetricsLogger() : log_(logging::NewContextLogger("metrics_logger")) {}

void MetricsLogger::InitConfiguration(const config::Config& root) {
  should_run_ = root.V("metrics.logger").Default(false).Usage("enable metrics logging to stdout").Bool();
}

Error MetricsLogger::Start(clients::Clients& services) {
  // The setting is read at Start, not in InitConfiguration.
  if (!should_run_.Get()) return Error("metrics logger is disabled");
  auto queue = std::make_shared<pubsub::MessageQueue>();
  services.Pubsub()->Subscribe(pubsub::TopicMetrics, queue);
  // The logger is captured by value, so the reader thread keeps its own copy.
  reader_.Start(queue, [log = log_](const pubsub::MessagePtr& message) { log.Info("%s", message->String()); });
  return Error();
}

Error MetricsLogger::Close() {
  reader_.Stop();
  return Error();
}

}  // namespace tyvo::metrics
