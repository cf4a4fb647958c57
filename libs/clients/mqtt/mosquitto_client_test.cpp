// The connection's network thread against a real broker: its keep-alive and a loss on it, a
// client id that cannot be sent, the matching of acknowledgements to their requests, and
// requests made while the connection is being closed.
#include "libs/clients/mqtt/mosquitto_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "libs/clients/mqtt/testing/broker_fixture.h"

namespace tyvo::mqtt {
namespace {

using testing::WaitUntil;

class MosquittoClientTest : public BrokerTest {
 protected:
  // A connection to the broker's JWT listener as the node, counting its losses.
  MosquittoOptions Options(int keepalive_seconds) {
    auto google = Google();
    MosquittoOptions options;
    options.client_id = google->GetClientID();
    options.broker_url = google->GetBrokerURL();
    options.keepalive_seconds = keepalive_seconds;
    options.connect_timeout = 10s;
    options.callbacks.connection_lost = [this](const Error&) { ++losses_; };
    options.callbacks.credentials = [google] {
      return Credentials{.user = google->GetUserName(), .password = google->GetPassword().value()};
    };
    return options;
  }

  std::atomic<int> losses_{0};
};

// The seconds at which the broker received a packet from `client_id`, from its packet log.
std::vector<long> ReceivedFrom(const std::string& log, const std::string& client_id) {
  std::vector<long> seconds;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(": Received ") == std::string::npos || !line.ends_with(" from " + client_id)) continue;
    seconds.push_back(std::stol(line.substr(0, line.find(':'))));
  }
  return seconds;
}

// The broker drops a client from which it heard nothing for one and a half keep-alives. A
// message that arrives in the second half of the interval wakes the network thread without
// anything being sent: the PINGREQ must still go out one keep-alive after the last packet sent.
TEST_F(MosquittoClientTest, AMessageInTheMiddleOfTheKeepaliveDoesNotPutOffThePing) {
  StartBroker(testing::ServerCertificate::kGood, /*log_packets=*/true);
  constexpr int kKeepalive = 6;  // libmosquitto refuses less than 5 s
  MosquittoClient client(Options(kKeepalive));
  auto connected = client.Connect();
  ASSERT_TRUE(connected->WaitTimeout(20s));
  ASSERT_TRUE(connected->error().ok()) << connected->error().message();
  std::atomic<int> received{0};
  // At QoS 0 the client answers a delivery with nothing.
  auto subscribed = client.Subscribe("probe", 0, [&](PlatformClient&, const ReceivedMessage&) { ++received; });
  ASSERT_TRUE(subscribed->WaitTimeout(20s));
  ASSERT_TRUE(subscribed->error().ok()) << subscribed->error().message();
  const auto subscribed_at = std::chrono::steady_clock::now();  // SUBSCRIBE went out before

  // 4.5 s after SUBSCRIBE: a ping counted from the message would go out 10.5 s after it.
  std::this_thread::sleep_until(subscribed_at + 4500ms);  // places the message, synchronises nothing
  observer_->Publish("probe", "mid-interval");
  ASSERT_TRUE(WaitUntil([&] { return received == 1; }));

  // Over three keep-alives from the SUBSCRIBE the connection holds, and the broker never waits
  // more than a keep-alive for the client's next packet (its log counts whole seconds, and a
  // loaded machine may be late: 2 s more).
  const auto end = subscribed_at + 3 * std::chrono::seconds(kKeepalive) + 1s;
  EXPECT_FALSE(WaitUntil([&] { return losses_ > 0 || !client.IsConnectionOpen(); },
                         std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())));
  const std::string log = broker_->Log();
  EXPECT_EQ(log.find("exceeded timeout"), std::string::npos) << log;
  auto seconds = ReceivedFrom(log, Google()->GetClientID());
  ASSERT_GE(seconds.size(), 2u) << log;  // SUBSCRIBE and a PINGREQ at least
  seconds.push_back(static_cast<long>(std::time(nullptr)));
  for (std::size_t i = 1; i < seconds.size(); ++i) {
    EXPECT_LE(seconds[i] - seconds[i - 1], kKeepalive + 2) << "a gap after packet " << i << "\n" << log;
  }
}

// A broker that stops answering: libmosquitto closes the connection once its PINGREQ had no
// answer for a keep-alive, and the loss says why in words.
TEST_F(MosquittoClientTest, AConnectionClosedOnTheKeepaliveSaysWhy) {
  StartBroker();
  std::mutex mu;
  std::vector<std::string> losses;
  auto options = Options(5);  // libmosquitto refuses less
  options.callbacks.connection_lost = [&](const Error& error) {
    std::lock_guard lock(mu);
    losses.push_back(error.message());
  };
  MosquittoClient client(std::move(options));
  auto connected = client.Connect();
  ASSERT_TRUE(connected->WaitTimeout(20s));
  ASSERT_TRUE(connected->error().ok()) << connected->error().message();

  broker_->Pause();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    return !losses.empty();
  }));
  std::lock_guard lock(mu);
  EXPECT_EQ(losses.front(), "mqtt: the broker did not answer within the keep-alive");
}

// A client id that is not UTF-8 or longer than an MQTT string (a node id comes from a file and
// the command line): the connect fails at once with the reason and the client can be destroyed.
TEST_F(MosquittoClientTest, AClientIdThatCannotBeSentFailsTheConnectAtOnce) {
  const struct {
    std::string name;
    std::string client_id;
    std::string error;
  } cases[] = {
      {"not UTF-8", "node-\xFF\xFE", R"(mqtt: libmosquitto refused the client id "node-\xff\xfe")"},
      {"too long", std::string(65536, 'n'),
       "mqtt: the client id is 65536 bytes long, more than an MQTT string holds (65535)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MosquittoOptions options;
    options.client_id = c.client_id;
    options.broker_url = Format("ssl://127.0.0.1:%d", testing::FreePort());  // never reached
    auto client = std::make_unique<MosquittoClient>(std::move(options));
    auto connected = client->Connect();
    ASSERT_TRUE(connected->WaitTimeout(20s));
    EXPECT_EQ(connected->error().message().rfind(c.error, 0), 0u) << connected->error().message();
    EXPECT_FALSE(client->IsConnectionOpen());
    client.reset();  // joins the network thread
  }
}

// libmosquitto reports a QoS-0 message as published once written, under a message id from the
// same count as the QoS-1 ones (from 1 on a new connection), so once the ids wrap one id stands
// for several messages at a time. A QoS-1 result comes with its own PUBACK, which a frozen
// broker does not send, and with nothing else.
TEST_F(MosquittoClientTest, AQos1PublishIsConfirmedByItsOwnPubackAloneWhenTheIdsWrap) {
  struct Run {
    int qos;
    int count;
  };
  const struct {
    std::string name;
    std::vector<Run> publishes;  // in order, while the broker is frozen
  } cases[] = {
      {"a QoS-1 publish takes the id of a QoS-0 one written before", {{0, 65535}, {1, 1}}},
      {"a QoS-0 publish takes the id of a waiting QoS-1 one", {{1, 1}, {0, 65540}}},
      {"a QoS-1 publish takes the id of a waiting QoS-1 one", {{1, 1}, {0, 65534}, {1, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartBroker();
    MosquittoClient client(Options(60));
    auto connected = client.Connect();
    ASSERT_TRUE(connected->WaitTimeout(20s));
    ASSERT_TRUE(connected->error().ok()) << connected->error().message();

    broker_->Pause();
    std::vector<TokenPtr> waiting;
    for (const auto& [qos, count] : c.publishes) {
      for (int i = 0; i < count; ++i) {
        auto token = client.Publish(qos == 0 ? "q" : "q1", qos, false, qos == 0 ? "" : "needs its PUBACK");
        if (qos == 1) {
          waiting.push_back(token);
        } else {
          ASSERT_TRUE(token->WaitTimeout(0s) && token->error().ok()) << i << ": " << token->error().message();
        }
      }
    }
    // Meanwhile the QoS-0 messages go out into the loopback buffers and are reported written.
    EXPECT_FALSE(
        WaitUntil([&] { return std::ranges::any_of(waiting, [](auto& t) { return t->WaitTimeout(0s); }); }, 3s))
        << "a QoS-1 result came with no PUBACK";

    broker_->Resume();
    for (std::size_t i = 0; i < waiting.size(); ++i) {
      ASSERT_TRUE(waiting[i]->WaitTimeout(20s)) << "QoS-1 publish " << i;
      EXPECT_TRUE(waiting[i]->error().ok()) << "QoS-1 publish " << i << ": " << waiting[i]->error().message();
    }
  }
}

// Disconnect fails the requests made before it, which may still reach the broker. A request
// made once it was asked for is refused and never goes out, also while the network thread has
// not yet sent DISCONNECT (here, sleeping in its poll with nothing to wake it): a caller that
// tries it again later does not send it twice.
TEST_F(MosquittoClientTest, ARequestMadeAfterDisconnectWasAskedForIsRefusedAndNeverSent) {
  const std::string kLate = "made-after-disconnect";
  const struct {
    std::string name;
    std::function<TokenPtr(MosquittoClient&)> request;
  } cases[] = {
      {"publish", [&](MosquittoClient& client) { return client.Publish(kLate, 1, false, "late"); }},
      {"subscribe",
       [&](MosquittoClient& client) {
         return client.Subscribe(kLate, 1, [](PlatformClient&, const ReceivedMessage&) {});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    observer_.reset();
    broker_.reset();
    StartBroker(testing::ServerCertificate::kGood, /*log_packets=*/true);
    // The brokers of a test share their log file.
    const std::size_t earlier = broker_->Log().size();
    const auto log = [&] { return broker_->Log().substr(earlier); };
    const std::string client_id = Google()->GetClientID();
    auto options = Options(60);
    options.wakeup_descriptor = false;
    MosquittoClient client(std::move(options));
    auto connected = client.Connect();
    ASSERT_TRUE(connected->WaitTimeout(20s));
    ASSERT_TRUE(connected->error().ok()) << connected->error().message();

    // Unanswered, it waits until Disconnect fails it: the sign that Disconnect was asked for.
    broker_->Pause();
    auto early = client.Publish("made-before-disconnect", 1, false, "early");
    std::thread disconnecting([&] { client.Disconnect(10s); });
    const bool asked = early->WaitTimeout(20s);
    auto late = c.request(client);
    disconnecting.join();
    ASSERT_TRUE(asked);
    EXPECT_EQ(early->error().message(), "mqtt client is disconnecting");
    ASSERT_TRUE(late->WaitTimeout(0s));
    EXPECT_FALSE(late->error().ok());

    // The broker reads what was sent in order, up to the end of the connection.
    broker_->Resume();
    ASSERT_TRUE(WaitUntil([&] { return log().find("Client " + client_id + " ") != std::string::npos; })) << log();
    const std::string received = log();
    EXPECT_NE(received.find("made-before-disconnect"), std::string::npos) << received;
    EXPECT_EQ(received.find(kLate), std::string::npos) << received;
  }
}

// A connected client that goes, asked to disconnect or not, ends its connection with a
// DISCONNECT: the broker logs it as disconnected, not as a connection that closed.
TEST_F(MosquittoClientTest, AClientThatGoesSendsDisconnect) {
  StartBroker();
  const std::string client_id = Google()->GetClientID();
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "Disconnect with no quiesce, then destroyed" : "destroyed");
    const std::size_t earlier = broker_->Log().size();
    const auto log = [&] { return broker_->Log().substr(earlier); };
    auto client = std::make_unique<MosquittoClient>(Options(60));
    auto connected = client->Connect();
    ASSERT_TRUE(connected->WaitTimeout(20s));
    ASSERT_TRUE(connected->error().ok()) << connected->error().message();
    if (asked) client->Disconnect(Duration(0));
    client.reset();
    ASSERT_TRUE(WaitUntil([&] { return log().find("Client " + client_id + " ") != std::string::npos; })) << log();
    EXPECT_NE(log().find("Client " + client_id + " disconnected."), std::string::npos) << log();
    EXPECT_EQ(losses_, 0);
  }
}

}  // namespace
}  // namespace tyvo::mqtt
