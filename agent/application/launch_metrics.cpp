/*
 * Publishes the two start-up metrics on the bus's metrics topic, launch time first.
 */
#include "agent/application/launch_metrics.h"

#include <chrono>

#include "agent/pubsub/metric_message.h"

namespace tyvo::application {

void PublishLaunchMetrics(pubsub::Pubsub& bus) {
  // Wall-clock seconds since the Unix epoch; duration_cast truncates, so 12.9 s reads as 12.
  std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  bus.Publish(pubsub::TopicMetrics, pubsub::NewMetricMessage("app", "launch_time", "timestamp", "s", now));
  bus.Publish(pubsub::TopicMetrics, pubsub::NewMetricMessage("app", "respawns", "gauge", "event", "+1"));
}

}  // namespace tyvo::application
