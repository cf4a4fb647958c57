// The MQTT connection over libmosquitto, run by threads of our own.
//
// libmosquitto has no credentials callback and its reconnection reuses the old password, and
// with our own OpenSSL context it checks nothing of the broker's certificate. So a network
// thread of ours makes every attempt (user and password asked afresh, a new context that
// verifies the broker, TCP_NODELAY), bounds it with its own deadline, runs mosquitto_loop,
// and reconnects by itself after a loss once a first connection succeeded. Each attempt
// starts from a fresh libmosquitto object, so nothing of a dead link is carried over.
//
// Callbacks and message handlers run on one callback thread, in order, never on the network
// thread (the on-connect callback waits for SUBACKs). Pending results fail at once when the
// link drops or the connection is closed.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "libs/clients/mqtt/options.h"
#include "libs/clients/mqtt/platform_client.h"
#include "libs/clients/mqtt/serial_executor.h"

struct mosquitto;
struct mosquitto_message;

namespace tyvo::mqtt {

struct MosquittoOptions {
  std::string client_id;
  std::string broker_url;
  std::optional<TlsSettings> tls;
  int keepalive_seconds = 60;
  Duration connect_timeout = 30s;  // TCP connect, TLS and CONNACK together
  // Waits of the automatic reconnection: doubling from the first to the second.
  Duration reconnect_min = 1s;
  Duration reconnect_max = 10min;
  PlatformCallbacks callbacks;
};

class MosquittoClient final : public PlatformClient {
 public:
  explicit MosquittoClient(MosquittoOptions options);
  // Disconnects without waiting and joins both threads.
  ~MosquittoClient() override;

  TokenPtr Connect() override;
  TokenPtr Subscribe(const std::string& topic, int qos, MessageHandler handler) override;
  TokenPtr Publish(const std::string& topic, int qos, bool retained, std::string payload) override;
  void Disconnect(Duration quiesce) override;
  bool IsConnectionOpen() const override { return open_.load(); }
  void Shutdown() override;

 private:
  enum class Link { kDown, kConnecting, kUp };
  using Clock = std::chrono::steady_clock;

  void NetworkLoop();
  // Network thread: begins an attempt on a fresh libmosquitto object.
  void BeginAttempt();
  // Network thread: one round of mosquitto_loop and what follows from it.
  void Step();
  void AttemptFailed(const Error& error);
  void LinkLost(const Error& error);
  void Teardown();
  void FailPending(const Error& error);
  void Post(std::function<void()> task);
  // The token of request `mid`, completed at once when its answer came first or the link is gone.
  TokenPtr Pending(std::map<int, TokenPtr>& pending, int mid);

  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnPublish(mosquitto*, void* self, int mid);
  static void OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
  static void OnLog(mosquitto*, void* self, int level, const char* text);

  const MosquittoOptions options_;
  SerialExecutor callbacks_;

  // Guards the libmosquitto object against being replaced while another thread uses it.
  std::mutex mosq_mu_;
  mosquitto* mosq_ = nullptr;

  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  bool stopping_ = false;
  bool disconnect_requested_ = false;
  bool disconnect_sent_ = false;
  bool disconnect_done_ = false;
  Clock::time_point quiesce_deadline_{};
  bool reconnecting_ = false;  // automatic reconnection, on after the first success
  Link link_ = Link::kDown;
  std::vector<TokenPtr> connect_tokens_;  // waiting for the next attempt's result
  Clock::time_point attempt_deadline_{};
  Clock::time_point next_reconnect_{};
  Duration reconnect_wait_{};
  std::optional<int> connack_;  // set by OnConnect, taken by the network thread
  std::map<int, TokenPtr> publishes_, subscribes_;
  std::map<int, Error> early_results_;  // acknowledgements that came before their token
  // A subscribed topic filter and the handler of the messages it matches.
  struct Subscription {
    std::string topic;
    MessageHandler handler;
  };
  std::vector<Subscription> handlers_;

  std::atomic<bool> open_{false};
  std::thread network_;  // last: starts after every field it reads
};

}  // namespace tyvo::mqtt
