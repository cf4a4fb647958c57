/*
 * Checks that MetricsLogger refuses to start by default and, once enabled, logs a published metric
 * as one info line tagged with its context. The log capture and component services come from test
 * helpers around the config store.
 */
#include "agent/components/metrics/metrics_logger.h"

#include <gtest/gtest.h>

#include <thread>

#include "agent/application/testing/component_services.h"
#include "agent/application/testing/log_capture.h"
#include "agent/config/testing/store_fixture.h"
#include "agent/pubsub/metric_message.h"

namespace tyvo::metrics {
namespace {

using namespace std::chrono_literals;

class MetricsLoggerTest : public config::StoreFixture {
 protected:
  application::testing::LogCapture log_;
  application::testing::ComponentServices services_{root_};
};

TEST_F(MetricsLoggerTest, DisabledByDefault) {
  MetricsLogger logger;
  logger.InitConfiguration(root_);
  EXPECT_EQ(logger.Start(services_).message(), "metrics logger is disabled");
  // Close succeeds even though Start never began reading, because Stop tolerates an empty reader.
  EXPECT_TRUE(logger.Close().ok());
}

TEST_F(MetricsLoggerTest, LogsEachMetricAtInfoLevel) {
  LoadFile("[metrics]\nlogger = true\n");
  MetricsLogger logger;
  logger.InitConfiguration(root_);
  ASSERT_TRUE(logger.Start(services_).ok());
  services_.Pubsub()->Publish(pubsub::TopicMetrics,
                              pubsub::NewMetricMessage("app", "respawns", "gauge", "event", "+1"));
  // The reader logs on its own thread, so the test polls for up to 200 × 5 ms = 1 s.
  for (int i = 0; i < 200 && log_.Matching("component=").empty(); ++i) std::this_thread::sleep_for(5ms);
  auto lines = log_.Matching("component=");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[INFO]")) << lines[0];
  EXPECT_TRUE(
      lines[0].ends_with("[context=METRICS_LOGGER] component=app,what=respawns,mtype=gauge,unit=event,value=+1\n"))
      << lines[0];
  EXPECT_TRUE(logger.Close().ok());
  // The services are closed only after the logger has stopped reading its queue.
  services_.Close();
}

}  // namespace
}  // namespace tyvo::metrics
