// Client: the node's one MQTT connection to its cloud broker (Google Cloud IoT Core or Azure
// IoT Hub) with its subscriptions, renewed after every connection, and the persistent publish
// queue "mqttPublishEventsQueue", served newest first one record per publish interval.
//
//   auto client = NewMQTTClient(options);      // options: GoogleClientOptions or AzureClientOptions
//   (*client)->AddSubscription({handler, "config", nullptr});
//   std::thread task([&] { (*client)->Connect(); });  // returns after Close
//   (*client)->Publish({.Data = bytes, .Topic = "events/samples", .Persist = true});
//   (*client)->Close(); task.join();
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "libs/base/duration.h"
#include "libs/base/error.h"
#include "libs/clients/logging/logger.h"
#include "libs/clients/mqtt/connection_logger.h"
#include "libs/clients/mqtt/options.h"
#include "libs/clients/mqtt/platform_client.h"
#include "libs/clients/mqtt/publish_message.h"
#include "libs/clients/mqtt/serial_executor.h"
#include "libs/storage/storage.h"

namespace tyvo::mqtt {

struct Subscription {
  MessageHandler Handler{};
  std::string Topic{};  // relative to the base subscribe topic
  // Run after every subscribe request for this topic, whether it succeeded or not.
  std::function<Error()> PostSubscriptionCB{};
};

// The waits of the client; tests shorten them.
struct ClientTimings {
  Duration connect_wait = 30s;
  Duration subscribe_wait = 31s;
  Duration publish_wait = 30s;  // no PUBACK within it: the publish failed
  Duration backoff_min = 10s;
  Duration backoff_max = 600s;
  Duration reconnect_min = 1s;  // automatic reconnection after a loss
  Duration reconnect_max = 10min;
  Duration quiesce = 500ms;
  int keepalive_seconds = 60;
};

// connectivityState values.
enum ConnectivityState : std::uint8_t { kNotConnected = 0, kConnecting = 1, kConnected = 2, kClosing = 3 };

class Client {
 public:
  Client(std::shared_ptr<const ClientOptions> options, std::optional<TlsSettings> tls, ClientTimings timings);
  // Stops and joins every thread of the client, after a running Connect has returned.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Only before the first connection attempt; a topic only once.
  Error AddSubscription(Subscription subscription);

  // Runs the connection task in the calling thread: the first connection with its back-off,
  // then the publishing tick every publish interval. Returns after Close.
  void Connect();

  // Stops the connection task (making any wait return at once) and every thread. Gives "mqtt
  // client is not connected" unless the first connection had succeeded.
  Error Close();

  // Persistent messages go to the queue; others are published at once when the connection
  // is open and dropped (no error) when not.
  Error Publish(PublishMessage message);

  // Puts another platform client in place of the current one (before Connect); Callbacks()
  // gives what it must call.
  void SetClient(std::shared_ptr<PlatformClient> client);
  PlatformCallbacks Callbacks();

  bool IsConnectionOpen() const;
  std::uint8_t State() const { return connectivityState_.load(); }

 private:
  // Connection task.
  void Attempt();
  void publishDaemon();
  void onPublishDaemonTick();
  void CloseConnection();
  // Callbacks.
  void OnConnectionLost(const Error& error);
  Credentials OnCredentials();
  void OnConnect();
  // Publishing.
  Error enqueueMessage(const PublishMessage& message);
  // Takes the message: its payload is moved into the publish request, not copied.
  Error publishToMqtt(PublishMessage message);
  std::shared_ptr<PlatformClient> platform() const;

  const std::shared_ptr<const ClientOptions> clientOptions_;
  const ClientTimings timings_;
  const logging::Logger Log_;
  const PublishSuccessCallback onPublishSuccessCB_;
  const std::shared_ptr<storage::Queue> Storage_;

  std::shared_mutex subLock_;
  std::vector<Subscription> Subscriptions_;

  std::atomic<std::uint8_t> connectivityState_{kNotConnected};

  mutable std::mutex mu_;  // guards the fields below
  std::condition_variable cv_;
  std::shared_ptr<PlatformClient> platform_;
  bool killed_ = false;        // killChan
  bool task_running_ = false;  // a Connect is running; Close waits for it (mqttClosed)
  std::chrono::steady_clock::time_point publishDaemonTimer_{};
  // The last tick found the queue empty and nothing was written to it since: the connection
  // task sleeps until a write instead of ticking over an empty queue.
  bool queueIdle_ = false;
  std::uint64_t queueWrites_ = 0;  // writes to the queue seen by the watch

  SerialExecutor successCallbacks_;  // the success callbacks, off the connection task
  // Tells of every write to the queue; null when the queue cannot. Last: dropped first.
  std::shared_ptr<void> queueWatch_;
};

// Builds the client: TLS settings from the options (an error here is returned, no client),
// the platform connection with its callbacks, the logger. Nothing connects before Connect.
Result<std::shared_ptr<Client>> NewMQTTClient(std::shared_ptr<const ClientOptions> options, ClientTimings timings = {});

}  // namespace tyvo::mqtt
