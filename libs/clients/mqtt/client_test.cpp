/*
 * Runs the MQTT client end to end against the fixture's broker and observer, covering JWT and
 * certificate connections, subscriptions with their post-subscription callbacks, how publish
 * topics are built, retrying against refused, closing, keyless or untrusted endpoints,
 * newest-first delivery of records queued offline, and closing before the first connection. Each
 * test starts the broker through BrokerTest, builds a client with NewClient and runs it under
 * RunningClient, whose Stop returns the client's close result. Assertions wait on messages the
 * observer receives, on the broker's log of connects and on the client's log lines.
 */
#include "libs/clients/mqtt/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include "libs/clients/mqtt/testing/broker_fixture.h"
#include "testing/process_cpu/process_cpu.h"

namespace tyvo::mqtt {
namespace {

using testing::MqttObserver;
using testing::WaitUntil;

// Requires the exact sequence of payloads on the topic, so an extra copy or a different order
// fails the check.
bool HasPayloads(const std::vector<MqttObserver::Message>& messages, const std::string& topic,
                 std::vector<std::string> payloads) {
  std::vector<std::string> seen;
  for (const auto& m : messages) {
    if (m.topic == topic) seen.push_back(m.payload);
  }
  return seen == payloads;
}

// A loopback listener that takes every connection and closes it at once, before any TLS.
class ClosingListener {
 public:
  // Binding port 0 on loopback lets the kernel pick a free port, which getsockname reads back; a
  // failure is recorded but construction continues.
  ClosingListener() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no listener";
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      // The loop ends when accept returns a negative value, which happens once the destructor
      // shuts the socket down.
      for (int connection; (connection = accept(fd_, nullptr, nullptr)) >= 0;) close(connection);
    });
  }
  ~ClosingListener() {
    // The order matters: shutdown unblocks accept, the join waits for the thread to finish, and
    // only then is the descriptor closed while no thread uses it.
    shutdown(fd_, SHUT_RDWR);  // ends the accept
    thread_.join();
    close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
  std::thread thread_;
};

using ClientTest = BrokerTest;

TEST_F(ClientTest, GoogleConnectsWithAJwtSubscribesAndPublishes) {
  StartBroker();
  auto options = Google();
  std::mutex mu;
  std::vector<std::string> published_topics;
  options->OnPublishSuccessCB = [&](const std::string& topic) {
    std::lock_guard lock(mu);
    published_topics.push_back(topic);
  };
  auto client = NewClient(options);
  std::atomic<int> configs{0}, post_subscription{0};
  ASSERT_TRUE(client
                  ->AddSubscription({.Handler =
                                         [&](PlatformClient&, const ReceivedMessage& message) {
                                           if (message.payload == "cfg") ++configs;
                                         },
                                     .Topic = "config",
                                     .PostSubscriptionCB =
                                         [&] {
                                           ++post_subscription;
                                           return Error();
                                         }})
                  .ok());
  // A second subscription on the same topic is rejected while the client is not yet running.
  EXPECT_EQ(client->AddSubscription({.Topic = "config"}).message(), "subscription on this Topic already exists");

  RunningClient running(client);
  ASSERT_TRUE(running.WaitConnected()) << broker_->Log();
  EXPECT_EQ(client->AddSubscription({.Topic = "other"}).message(),
            "client is already running, cannot add subscription");
  ASSERT_TRUE(WaitUntil([&] { return post_subscription == 1; }));

  const auto connects = broker_->Connects();
  ASSERT_EQ(connects.size(), 1u);
  // The broker's connect line must start with "accepted", the client id path, the username
  // "unused" and a password with the expected prefix.
  EXPECT_EQ(connects[0].rfind(
                "accepted projects/project/locations/europe-west1/registries/registry/devices/node-1 unused ey", 0),
            0u)
      << connects[0];

  observer_->Publish("/devices/node-1/config", "cfg");
  EXPECT_TRUE(WaitUntil([&] { return configs == 1; }));

  // These four cover the topic rules: a persisted message goes through the queue; a direct one
  // goes out at once; NoBaseTopic keeps the topic whole; an empty Topic publishes to the base
  // topic itself.
  ASSERT_TRUE(client->Publish({.Data = "persisted", .Topic = "events/samples", .Persist = true}).ok());
  ASSERT_TRUE(client->Publish({.Data = "direct", .Topic = "events"}).ok());
  ASSERT_TRUE(client->Publish({.Data = "whole", .Topic = "$iothub/twin/GET/?$rid=1", .NoBaseTopic = true}).ok());
  ASSERT_TRUE(client->Publish({.Data = "base"}).ok());
  EXPECT_TRUE(observer_->WaitFor([](const auto& messages) {
    return HasPayloads(messages, "/devices/node-1/events/samples", {"persisted"}) &&
           HasPayloads(messages, "/devices/node-1/events", {"direct"}) &&
           HasPayloads(messages, "$iothub/twin/GET/?$rid=1", {"whole"}) &&
           HasPayloads(messages, "/devices/node-1", {"base"});
  }));
  EXPECT_TRUE(WaitUntil([&] { return !Newest().has_value(); }));
  // The success callback receives the full composed topic and also fires for the direct publishes,
  // so the count is taken only on the persisted message's topic.
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    return std::ranges::count(published_topics, "/devices/node-1/events/samples") == 1;
  }));
  EXPECT_TRUE(running.Stop().ok());
  EXPECT_EQ(client->State(), kNotConnected);
  // 101 bytes is the size EncodeQueueEntry gives for the persisted message, so any change to the
  // entry format changes this expectation.
  EXPECT_GE(LogCount("Inserted event to publish queue. msg size: 101 bytes"), 1);
}

TEST_F(ClientTest, WithoutTheNodeKeyTheBrokerRefusesAndTheClientRetries) {
  StartBroker();
  auto options = Google();
  // A secreter over an empty folder has no key pair, so its signer cannot produce a password and
  // the broker records the refused connect with "-".
  auto keyless = secrets::NewSecreter(folder_ + "/empty_keys");
  ASSERT_TRUE(keyless.ok());
  options->JWTSigner = (*keyless)->GetJWTSigner();
  auto client = NewClient(options);
  RunningClient running(client);
  // Two connects show that the client retried after the refusal.
  ASSERT_TRUE(WaitUntil([&] { return broker_->Connects().size() >= 2; }));
  EXPECT_EQ(broker_->Connects()[0],
            "refused projects/project/locations/europe-west1/registries/registry/devices/node-1 unused -");
  EXPECT_GE(LogCount("password issue Public and Private were not generated."), 2);
  EXPECT_GE(LogCount("Failed connecting to mqtt broker with error"), 1);
  EXPECT_NE(client->State(), kConnected);
  EXPECT_EQ(running.Stop().message(), "mqtt client is not connected");
}

TEST_F(ClientTest, ABrokerRestartGivesANewJwtAndRenewsTheSubscriptions) {
  StartBroker();
  auto client = NewClient(Google());
  std::atomic<int> configs{0}, post_subscription{0};
  ASSERT_TRUE(client
                  ->AddSubscription({.Handler = [&](PlatformClient&, const ReceivedMessage&) { ++configs; },
                                     .Topic = "config",
                                     .PostSubscriptionCB =
                                         [&] {
                                           ++post_subscription;
                                           return Error();
                                         }})
                  .ok());
  RunningClient running(client);
  ASSERT_TRUE(running.WaitConnected());
  ASSERT_TRUE(WaitUntil([&] { return post_subscription == 1; }));
  // The JWT holds its second of issue: the next one differs once a second has begun.
  const auto first_second = std::time(nullptr);
  ASSERT_TRUE(WaitUntil([&] { return std::time(nullptr) > first_second; }, 2s));

  broker_->Restart();
  ASSERT_TRUE(observer_->WaitSubscribed(2));
  ASSERT_TRUE(WaitUntil([&] { return post_subscription == 2; })) << broker_->Log();
  EXPECT_EQ(client->State(), kConnected);
  const auto connects = broker_->Connects();
  ASSERT_EQ(connects.size(), 2u);
  EXPECT_EQ(connects[1].rfind("accepted ", 0), 0u);
  // The last space-separated field of each connect line is the password, so the two connections
  // must have used different tokens.
  EXPECT_NE(connects[0].substr(connects[0].rfind(' ')), connects[1].substr(connects[1].rfind(' ')));
  EXPECT_GE(LogCount("disconnected from mqtt with error"), 1);
  EXPECT_EQ(LogCount("Trying to connect to mqtt broker"), 1);  // the reconnection is the connection's own

  observer_->Publish("/devices/node-1/config", "again");
  EXPECT_TRUE(WaitUntil([&] { return configs == 1; }));
}

TEST_F(ClientTest, AClosedPortFailsEachAttemptAtOnceWithTheRefusalAndTheThreadSleepsBetween) {
  StartBroker();
  const int port = testing::FreePort();  // nothing listens there
  auto options = Google();
  options->BrokerURL = Format("ssl://127.0.0.1:%d", port);
  auto timings = Fast();
  // A 30 s connect wait means a failure within 2 s must come from the refusal itself, not from a
  // timeout.
  timings.connect_wait = 30s;
  auto client = NewClient(options, timings);
  const auto started = std::chrono::steady_clock::now();
  RunningClient running(client);
  const std::string refusal = Format(
      "Failed connecting to mqtt broker with error mqtt: cannot connect to 127.0.0.1:%d: Connection refused", port);
  ASSERT_TRUE(WaitUntil([&] { return LogCount(refusal) >= 1; }, 3s)) << ::testing::PrintToString(Log());
  EXPECT_LT(LogTimes(refusal)[0] - started, 2s);
  // Further attempts on the back-off (50 ms up to 400 ms): between them nothing runs.
  const auto cpu_before = testing::ProcessCpu();
  const auto wall_before = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitLog(refusal, 5));
  const auto wall = std::chrono::steady_clock::now() - wall_before;
  // Less than a third of the wall time spent on CPU during five further refusals shows the thread
  // sleeps between attempts rather than spinning.
  EXPECT_LT(testing::ProcessCpu() - cpu_before, wall / 3);
  EXPECT_EQ(LogCount("no result from token"), 0);
  EXPECT_EQ(running.Stop().message(), "mqtt client is not connected");
}

TEST_F(ClientTest, ABrokerThatClosesTheConnectionBeforeTheHandshakeFailsTheAttemptAtOnce) {
  StartBroker();
  ClosingListener listener;
  auto options = Google();
  options->BrokerURL = Format("ssl://127.0.0.1:%d", listener.port());
  auto timings = Fast();
  timings.connect_wait = 30s;
  auto client = NewClient(options, timings);
  const auto started = std::chrono::steady_clock::now();
  RunningClient running(client);
  const std::string failure =
      Format("Failed connecting to mqtt broker with error mqtt: cannot connect to 127.0.0.1:%d: ", listener.port());
  // Two failures within 3 s despite the 30 s connect wait show that a connection closed before TLS
  // ends each attempt at once.
  ASSERT_TRUE(WaitUntil([&] { return LogCount(failure) >= 2; }, 3s)) << ::testing::PrintToString(Log());
  EXPECT_LT(LogTimes(failure)[0] - started, 2s);
}

TEST_F(ClientTest, AServerCertificateForAnotherHostOrFromAnUntrustedRootNeverConnects) {
  for (auto server : {testing::ServerCertificate::kOtherHost, testing::ServerCertificate::kUntrusted}) {
    StartBroker(server);
    // The log builds up across loop iterations, so each iteration counts only the failures added
    // after before.
    const int before = LogCount("certificate verify failed");
    auto client = NewClient(Google());
    {
      RunningClient running(client);
      EXPECT_TRUE(WaitUntil([&] { return LogCount("certificate verify failed") >= before + 2; }));
      EXPECT_NE(client->State(), kConnected);
    }
    // No connect line means the broker never got as far as an MQTT connect from this client.
    EXPECT_TRUE(broker_->Connects().empty());
    // The observer is released before the broker, so the next iteration's StartBroker begins from
    // neither.
    observer_.reset();
    broker_.reset();
  }
}

TEST_F(ClientTest, AzureConnectsWithTheNodeCertificate) {
  StartBroker();
  auto client = NewClient(Azure());
  std::atomic<int> twin{0};
  ASSERT_TRUE(
      client->AddSubscription({.Handler = [&](PlatformClient&, const ReceivedMessage&) { ++twin; }, .Topic = "res/#"})
          .ok());
  RunningClient running(client);
  ASSERT_TRUE(running.WaitConnected()) << broker_->Log();
  // Waiting for the subscribe to complete ensures the twin response published next is not sent
  // before the client listens.
  ASSERT_TRUE(WaitLog("done subscribe command"));
  observer_->Publish("$iothub/twin/res/200/?$rid=1", "{}");
  EXPECT_TRUE(WaitUntil([&] { return twin == 1; }));
  ASSERT_TRUE(client->Publish({.Data = "near", .Topic = "events/nearby-endpoints", .Persist = true}).ok());
  EXPECT_TRUE(observer_->WaitFor([](const auto& messages) {
    // Under the Azure options, "events/nearby-endpoints" is mapped onto the device's events topic
    // with a topic= property.
    return HasPayloads(messages, "devices/node-1/messages/events/topic=nearby-endpoints", {"near"});
  }));
}

TEST_F(ClientTest, AzureWithAMissingOrMismatchedKeyDoesNotStart) {
  StartBroker();
  auto options = Azure();
  options->PrivateKeyFilePath = folder_ + "/keys/absent.pem";
  // Construction fails up front both for a missing key file and for a key that does not match the
  // certificate, and each failure logs the TLS configuration error.
  auto missing = NewMQTTClient(options, Fast());
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("cannot load the client key"), std::string::npos);
  options->PrivateKeyFilePath = folder_ + "/keys/rsa_private.pem";
  auto mismatched = NewMQTTClient(options, Fast());
  ASSERT_FALSE(mismatched.ok());
  EXPECT_NE(mismatched.error().message().find("private key does not match"), std::string::npos);
  EXPECT_EQ(LogCount("failed getting TLS configuration: ["), 2);
}

TEST_F(ClientTest, QueuedWhileOfflineGoesOutNewestFirstOnePerInterval) {
  StartBroker();
  auto options = Google();
  options->PublishInterval = 150ms;
  auto client = NewClient(options);
  // Before Run, persisted messages only go to the queue, while the non-persisted one below is
  // skipped with an info log because the client is not connected.
  for (const char* payload : {"A", "B", "C"}) {
    ASSERT_TRUE(client->Publish({.Data = payload, .Topic = "events/samples", .Persist = true}).ok());
  }
  EXPECT_TRUE(client->Publish({.Data = "dropped", .Topic = "events"}).ok());
  EXPECT_EQ(LogCount("Mqtt client is not connected, skipping non persisted message publishing"), 1);
  const auto started = std::chrono::steady_clock::now();
  RunningClient running(client);
  ASSERT_TRUE(observer_->WaitFor([](const auto& messages) { return messages.size() >= 3; }));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  // Newest first, so the last-published "C" arrives first.
  EXPECT_TRUE(HasPayloads(observer_->Messages(), "/devices/node-1/events/samples", {"C", "B", "A"}));
  // Three records at one per 150 ms interval take at least 450 ms.
  EXPECT_GE(elapsed, 3 * 150ms);  // one record per interval
  EXPECT_TRUE(WaitUntil([&] { return !Newest().has_value(); }));
}

TEST_F(ClientTest, CloseBeforeTheFirstConnectionStopsTheTaskAndSaysNotConnected) {
  StartBroker();
  // The paused broker leaves the first connection attempt waiting, so Stop must interrupt it well
  // within 2 s and report that the client never connected.
  broker_->Pause();  // the attempt waits for an answer that never comes
  auto timings = Fast();
  timings.connect_wait = 30s;
  auto client = NewClient(Google(), timings);
  RunningClient running(client);
  ASSERT_TRUE(WaitLog("Trying to connect to mqtt broker"));
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(running.Stop().message(), "mqtt client is not connected");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
  broker_->Resume();
}

}  // namespace
}  // namespace tyvo::mqtt
