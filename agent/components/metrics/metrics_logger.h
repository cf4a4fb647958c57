// MetricsLogger: the optional component "metrics logger"; when metrics.logger is on it writes
// every metric of the bus to the log at info level.
#pragma once

#include "agent/application/component.h"
#include "agent/components/metrics/queue_reader.h"
#include "libs/clients/logging/logger.h"

namespace tyvo::metrics {

class MetricsLogger final : public application::Component {
 public:
  MetricsLogger();

  // Stops reading the bus.
  Error Close() override;
  std::string ID() const override { return "metrics logger"; }
  void InitConfiguration(const config::Config& root) override;
  // Fails with "metrics logger is disabled" unless metrics.logger is true.
  Error Start(clients::Clients& services) override;

 private:
  logging::Logger log_;
  config::BoolVar should_run_;
  QueueReader reader_;
};

}  // namespace tyvo::metrics
