/*
 * Tests the statsd streamer end to end over loopback sockets. Each test writes a metrics.statsd
 * address into the configuration store, then initialises and starts a streamer. It publishes
 * messages on the metrics topic of the component services' bus and reads what reaches a local UDP
 * receiver or TCP listener. The cases cover the wire line of a gauge and a timestamp metric, one
 * TCP connection per metric, one error line once the listener is gone, and the error text Start
 * gives for each rejected address.
 */
#include "agent/components/metrics/statsd_streamer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "agent/application/testing/component_services.h"
#include "agent/application/testing/log_capture.h"
#include "agent/config/testing/store_fixture.h"
#include "agent/pubsub/messages.h"
#include "agent/pubsub/metric_message.h"
#include "agent/utils/net/testing/loopback.h"

namespace tyvo::metrics {
namespace {

using namespace std::chrono_literals;

// A loopback socket on a free port: a UDP receiver, or a TCP listener.
UniqueFd Bound(int type, int* port) { return net::testing::LoopbackSocket(type, port, type == SOCK_STREAM); }

// Everything one peer sends: one datagram, or one connection read to its end.
std::string ReceiveOne(int fd, bool stream) {
  // Waits at most 3000 ms for data or a pending connection.
  pollfd ready{fd, POLLIN, 0};
  // On timeout or poll error the placeholder "<nothing>" is returned, so a missing send fails the
  // comparison instead of blocking the test.
  if (poll(&ready, 1, 3000) != 1) return "<nothing>";
  char buffer[512];
  if (!stream) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    // A failed recv returns -1: it is clamped to 0 so the string is never built with a negative
    // length.
    return std::string(buffer, n > 0 ? n : 0);
  }
  // For TCP the listener accepts exactly one connection; the text is complete only because reading
  // goes on until the peer closes.
  UniqueFd peer(accept(fd, nullptr, nullptr));
  std::string text;
  ssize_t n;
  while ((n = recv(peer.get(), buffer, sizeof buffer, 0)) > 0) text.append(buffer, n);
  return text;
}

class StatsdStreamerTest : public config::StoreFixture {
 protected:
  void Publish(pubsub::MessagePtr message) { services_.Pubsub()->Publish(pubsub::TopicMetrics, std::move(message)); }

  application::testing::LogCapture log_;
  application::testing::ComponentServices services_{root_};
};

TEST_F(StatsdStreamerTest, SendsEachMetricAsOneDatagram) {
  int port = 0;
  UniqueFd receiver = Bound(SOCK_DGRAM, &port);
  LoadFile("[metrics.statsd]\naddress = \"udp://127.0.0.1:" + std::to_string(port) + "\"\n");
  StatsdStreamer streamer;
  streamer.InitConfiguration(root_);
  ASSERT_TRUE(streamer.Start(services_).ok());
  // The next receive must read the metric line exactly, so any datagram sent for this status
  // message would arrive first and fail that check.
  Publish(std::make_shared<pubsub::MqttStatusCheckMessage>(true));  // not a metric: skipped
  Publish(pubsub::NewMetricMessage("poller", "ep_consumed_samples", "gauge", "", std::int64_t{1}, "ep=AA:BB"));
  // Traced: source "poller" and name give the prefix, the label "ep=AA:BB" adds ".AA_BB" with ':'
  // turned to '_', value 1, and type "gauge" ends in "|g".
  EXPECT_EQ(ReceiveOne(receiver.get(), false), "poller.ep_consumed_samples.AA_BB:1|g");
  Publish(pubsub::NewMetricMessage("app", "launch_time", "timestamp", "s", std::int64_t{1700000000}));
  // Type "timestamp" ends in "|kv", and the unit "s" does not appear on the wire.
  EXPECT_EQ(ReceiveOne(receiver.get(), false), "app.launch_time:1700000000|kv");
  EXPECT_TRUE(streamer.Close().ok());
}

TEST_F(StatsdStreamerTest, TcpUsesOneConnectionPerMetricAndLogsFailures) {
  int port = 0;
  UniqueFd listener = Bound(SOCK_STREAM, &port);
  LoadFile("[metrics.statsd]\naddress = \"tcp://127.0.0.1:" + std::to_string(port) + "\"\n");
  StatsdStreamer streamer;
  streamer.InitConfiguration(root_);
  ASSERT_TRUE(streamer.Start(services_).ok());
  Publish(pubsub::NewMetricMessage("app", "respawns", "gauge", "event", "+1"));
  // A string value such as "+1" is sent as given, its sign kept.
  EXPECT_EQ(ReceiveOne(listener.get(), true), "app.respawns:+1|g");
  Publish(pubsub::NewMetricMessage("app", "respawns", "gauge", "event", "+2"));
  EXPECT_EQ(ReceiveOne(listener.get(), true), "app.respawns:+2|g");

  // Closing the listener makes the streamer's next connect fail with "Connection refused".
  listener.reset();  // the server goes away: each metric costs one error line
  Publish(pubsub::NewMetricMessage("app", "respawns", "gauge", "event", "+3"));
  // Polls up to 300 times at 10 ms, about 3 s, until the first error line is captured.
  for (int i = 0; i < 300 && log_.Matching("[ERROR]").empty(); ++i) std::this_thread::sleep_for(10ms);
  auto errors = log_.Matching("[ERROR]");
  // Exactly one error for the one metric published after the listener closed.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("dial tcp 127.0.0.1:" + std::to_string(port) + ": Connection refused"), std::string::npos)
      << errors[0];
  EXPECT_TRUE(streamer.Close().ok());
}

TEST_F(StatsdStreamerTest, StartFailures) {
  struct Case {
    const char* address;
    const char* error;
  };
  // Empty address, no scheme, an address that does not parse, and a scheme that is neither tcp nor
  // udp.
  const Case cases[] = {
      {"", "statsd metrics streamer is disabled"},
      {"localhost:8125", "invalid address"},
      {"udp://a://b", "invalid address"},
      {"http://localhost:8125", "only tcp:// and udp:// are supported"},
  };
  for (const Case& c : cases) {
    LoadFile(std::string("[metrics.statsd]\naddress = \"") + c.address + "\"\n");
    StatsdStreamer streamer;
    streamer.InitConfiguration(root_);
    // The failing address is streamed into the message so the broken case is named.
    EXPECT_EQ(streamer.Start(services_).message(), c.error) << c.address;
  }
}

}  // namespace
}  // namespace tyvo::metrics
