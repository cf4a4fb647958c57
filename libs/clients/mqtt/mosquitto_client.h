// The MQTT connection over libmosquitto, run by threads of our own.
//
// libmosquitto has no credentials callback and its reconnection reuses the old password, and
// with our own OpenSSL context it checks nothing of the broker's certificate. So a network
// thread of ours makes every attempt (user and password asked afresh, a context that verifies
// the broker, TCP_NODELAY), bounds it with its own deadline, and reconnects by itself
// after a loss once a first connection succeeded. Each attempt starts from a fresh libmosquitto
// object, so nothing of a dead link is carried over.
//
// The network thread sleeps in poll() on the socket and on a wake-up descriptor that requests
// (connect, publish, subscribe, disconnect, shutdown) write to, and runs libmosquitto's read,
// write and housekeeping steps as the socket's readiness says. Its only timer while connected
// is the keep-alive, counted from the last packet written. A connect that fails (refused,
// reset, closed during the TLS handshake, a handshake that fails) ends the attempt at once with
// its reason and the broker's address; mosquitto_loop would report such a socket as still
// connecting until the deadline.
//
// Callbacks and message handlers run on one callback thread, in order, never on the network
// thread (the on-connect callback waits for SUBACKs). Pending results fail at once when the
// link drops or the connection is closed. A result completes with its own answer alone, also
// once the message ids wrap and one id stands for several messages.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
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
#include "libs/clients/mqtt/tls_context.h"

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
  // Requests wake the network thread through a descriptor of its own. Without it (as when the
  // system has none to give) the thread finds them only when its wait, of at most 50 ms, ends:
  // tests turn it off to hold a request between its making and the thread's handling of it.
  bool wakeup_descriptor = true;
};

class MosquittoClient final : public PlatformClient {
 public:
  explicit MosquittoClient(MosquittoOptions options);
  // Sends DISCONNECT when connected, without waiting for it, and joins both threads.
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
  // Sends DISCONNECT on the open link, written at once where the socket takes it.
  void SendDisconnect();
  // Network thread: begins an attempt on a fresh libmosquitto object.
  void BeginAttempt();
  // Network thread: one wait in poll() and the libmosquitto steps that the socket's readiness
  // calls for; `deadline` bounds the wait (the attempt's or the quiesce time's end).
  void Step(std::optional<Clock::time_point> deadline);
  // Network thread: what ended a connect in progress, read from the socket; ok while it goes on.
  Error ConnectFailure(int fd, short ready, bool handshaking) const;
  // The error of a failed attempt, with the broker's address.
  Error AttemptError(const std::string& reason) const;
  // Makes the network thread look again at its state and at libmosquitto's outgoing packets.
  void Wake();
  void AttemptFailed(const Error& error);
  void LinkLost(const Error& error);
  void Teardown();
  void FailPending(const Error& error);
  void Post(std::function<void()> task);
  // Tokens of requests waiting for their answers, by message id, oldest first. Once the ids
  // wrap, one id can stand for several requests at a time (libmosquitto keeps each QoS-1
  // message until its own PUBACK), and the broker answers them in the order they were sent.
  using PendingTokens = std::map<int, std::deque<TokenPtr>>;
  // Why a request cannot be made now (not connected, being disconnected); ok when it can.
  // Called with mosq_mu_ and mu_ held.
  Error Refusal() const;
  // The token of request `mid`, filed for its answer. Called with mosq_mu_ held since the
  // request was made, so the answer cannot come first, and with mu_ held.
  static TokenPtr Pending(PendingTokens& pending, int mid);
  // Completes the oldest request waiting under `mid` with `result`; called with mu_ held.
  static void Answer(PendingTokens& pending, int mid, const Error& result);
  // A keep-alive and the margin that has libmosquitto find it passed.
  Duration KeepaliveWait() const;

  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnPublish(mosquitto*, void* self, int mid);
  static void OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
  static void OnLog(mosquitto*, void* self, int level, const char* text);

  const MosquittoOptions options_;
  SerialExecutor callbacks_;

  // Held over every call into libmosquitto on mosq_: guards the object against being replaced
  // while another thread uses it, and keeps the network thread's steps (and so the callbacks)
  // out while a request files its token. Taken before mu_, never while holding it.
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
  PendingTokens publishes_, subscribes_;
  // A subscribed topic filter and the handler of the messages it matches.
  struct Subscription {
    std::string topic;
    MessageHandler handler;
  };
  std::vector<Subscription> handlers_;

  // Of the network thread alone: the TLS context, kept while attempts find no broker; the
  // attempt's broker, the errno that its connect left, and whether its TCP connection was seen
  // established.
  SslContext ssl_context_;
  std::string attempt_host_;
  int attempt_port_ = 0;
  int connect_errno_ = 0;
  bool tcp_established_ = false;
  // When libmosquitto next needs a step for its keep-alive: a keep-alive after the last write.
  Clock::time_point keepalive_due_{};
  // True while libmosquitto's write step runs, where it reports each QoS-0 message it wrote as
  // published; a PUBACK it reports from its read step.
  bool writing_ = false;

  std::atomic<bool> open_{false};
  const int wake_fd_;    // eventfd; -1 when none could be made (the thread then looks every 50 ms)
  std::thread network_;  // last: starts after every field it reads
};

}  // namespace tyvo::mqtt
