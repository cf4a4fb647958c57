#include "libs/clients/mqtt/mosquitto_client.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstring>

#include "libs/base/text.h"
#include "libs/clients/mqtt/broker_url.h"
#include "libs/clients/mqtt/connection_logger.h"
#include "libs/clients/mqtt/tls_context.h"

namespace tyvo::mqtt {
namespace {

constexpr int kLoopWaitMs = 50;

void InitLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// The text of a libmosquitto result code, with the system's or the TLS check's reason.
Error LibraryError(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return Error(Format("mqtt: %s", std::strerror(errno)));
  if (rc == MOSQ_ERR_TLS) {
    const std::string reason = LastVerifyError();
    return Error(reason.empty() ? "mqtt: TLS handshake failed" : Format("tls: certificate verify failed: %s", reason));
  }
  return Error(Format("mqtt: %s", mosquitto_strerror(rc)));
}

}  // namespace

MosquittoClient::MosquittoClient(MosquittoOptions options)
    : options_(std::move(options)), network_([this] { NetworkLoop(); }) {
  InitLibraryOnce();
}

MosquittoClient::~MosquittoClient() { Shutdown(); }

void MosquittoClient::Shutdown() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_all();
  }
  if (network_.joinable()) network_.join();
  callbacks_.Stop();
}

TokenPtr MosquittoClient::Connect() {
  auto token = std::make_shared<Token>();
  std::lock_guard lock(mu_);
  if (disconnect_requested_ || stopping_) {
    token->Complete(Error("mqtt client is disconnected"));
  } else if (link_ == Link::kUp) {
    token->Complete();
  } else {
    connect_tokens_.push_back(token);
    cv_.notify_all();
  }
  return token;
}

TokenPtr MosquittoClient::Subscribe(const std::string& topic, int qos, MessageHandler handler) {
  std::lock_guard mosq_lock(mosq_mu_);
  if (!open_.load() || mosq_ == nullptr) return Token::Done(Error("mqtt client is not connected"));
  {
    std::lock_guard lock(mu_);
    std::erase_if(handlers_, [&](const Subscription& entry) { return entry.topic == topic; });
    handlers_.push_back({topic, std::move(handler)});
  }
  int mid = 0;
  if (int rc = mosquitto_subscribe(mosq_, &mid, topic.c_str(), qos); rc != MOSQ_ERR_SUCCESS) {
    return Token::Done(LibraryError(rc));
  }
  return Pending(subscribes_, mid);
}

TokenPtr MosquittoClient::Publish(const std::string& topic, int qos, bool retained, std::string payload) {
  std::lock_guard mosq_lock(mosq_mu_);
  if (!open_.load() || mosq_ == nullptr) return Token::Done(Error("mqtt client is not connected"));
  int mid = 0;
  const int rc =
      mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retained);
  if (rc != MOSQ_ERR_SUCCESS) return Token::Done(LibraryError(rc));
  if (qos == 0) return Token::Done();
  return Pending(publishes_, mid);
}

TokenPtr MosquittoClient::Pending(std::map<int, TokenPtr>& pending, int mid) {
  auto token = std::make_shared<Token>();
  std::lock_guard lock(mu_);
  if (auto early = early_results_.find(mid); early != early_results_.end()) {
    token->Complete(early->second);
    early_results_.erase(early);
  } else if (link_ != Link::kUp) {
    token->Complete(Error("mqtt: connection lost"));
  } else {
    pending[mid] = token;
  }
  return token;
}

void MosquittoClient::Disconnect(Duration quiesce) {
  std::unique_lock lock(mu_);
  if (!disconnect_requested_) {
    disconnect_requested_ = true;
    reconnecting_ = false;
    quiesce_deadline_ = Clock::now() + quiesce;
    FailPending(Error("mqtt client is disconnecting"));
    cv_.notify_all();
  }
  cv_.wait(lock, [&] { return disconnect_done_ || stopping_; });
}

void MosquittoClient::NetworkLoop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (disconnect_requested_) {
      if (disconnect_done_) {
        cv_.wait(lock, [&] { return stopping_; });
        continue;
      }
      if (link_ == Link::kUp && !disconnect_sent_) {
        disconnect_sent_ = true;
        lock.unlock();
        mosquitto_disconnect(mosq_);
        lock.lock();
      }
      if (link_ != Link::kUp || Clock::now() >= quiesce_deadline_) {
        lock.unlock();
        Teardown();
        lock.lock();
        link_ = Link::kDown;
        open_ = false;
        FailPending(Error("mqtt client is disconnected"));
        disconnect_done_ = true;
        cv_.notify_all();
        continue;
      }
    } else if (link_ == Link::kDown) {
      const auto due = [&] { return !connect_tokens_.empty() || (reconnecting_ && Clock::now() >= next_reconnect_); };
      const auto wake = [&] { return stopping_ || disconnect_requested_ || due(); };
      if (reconnecting_) {
        cv_.wait_until(lock, next_reconnect_, wake);
      } else {
        cv_.wait(lock, wake);
      }
      if (stopping_ || disconnect_requested_ || !due()) continue;
      lock.unlock();
      BeginAttempt();
      lock.lock();
      continue;
    }
    lock.unlock();
    Step();
    lock.lock();
  }
  lock.unlock();
  Teardown();
  lock.lock();
  link_ = Link::kDown;
  open_ = false;
  FailPending(Error("mqtt client is closed"));
  disconnect_done_ = true;
  cv_.notify_all();
}

void MosquittoClient::BeginAttempt() {
  Teardown();
  auto address = ParseBrokerUrl(options_.broker_url);
  if (!address.ok()) return AttemptFailed(address.error());
  auto context = MakeSslContext(options_.tls, address->host);
  if (!context.ok()) return AttemptFailed(context.error());
  Credentials credentials;
  if (options_.callbacks.credentials) credentials = options_.callbacks.credentials();
  const auto& [user, password] = credentials;
  {
    std::lock_guard mosq_lock(mosq_mu_);
    mosq_ = mosquitto_new(options_.client_id.c_str(), true, this);
    if (mosq_ == nullptr) return AttemptFailed(Error(Format("mqtt: cannot make a client: %s", std::strerror(errno))));
    mosquitto_threaded_set(mosq_, true);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_int_option(mosq_, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    mosquitto_void_option(mosq_, MOSQ_OPT_SSL_CTX, context->get());
    mosquitto_username_pw_set(mosq_, user.empty() ? nullptr : user.c_str(),
                              password.empty() ? nullptr : password.c_str());
    mosquitto_connect_callback_set(mosq_, OnConnect);
    mosquitto_publish_callback_set(mosq_, OnPublish);
    mosquitto_subscribe_callback_set(mosq_, OnSubscribe);
    mosquitto_message_callback_set(mosq_, OnMessage);
    mosquitto_log_callback_set(mosq_, OnLog);
  }
  {
    std::lock_guard lock(mu_);
    link_ = Link::kConnecting;
    attempt_deadline_ = Clock::now() + options_.connect_timeout;
    connack_.reset();
  }
  ResetVerifyError();
  const int rc = mosquitto_connect_async(mosq_, address->host.c_str(), address->port, options_.keepalive_seconds);
  if (rc != MOSQ_ERR_SUCCESS) AttemptFailed(LibraryError(rc));
}

void MosquittoClient::Step() {
  const int rc = mosquitto_loop(mosq_, kLoopWaitMs, 1);
  std::unique_lock lock(mu_);
  if (connack_ && link_ == Link::kConnecting) {
    const int code = *connack_;
    connack_.reset();
    if (code != 0) {
      lock.unlock();
      return AttemptFailed(Error(Format("mqtt: %s", mosquitto_connack_string(code))));
    }
    link_ = Link::kUp;
    open_ = true;
    reconnecting_ = !disconnect_requested_;
    reconnect_wait_ = Duration(0);
    for (auto& token : connect_tokens_) token->Complete();
    connect_tokens_.clear();
    if (options_.callbacks.on_connect) Post(options_.callbacks.on_connect);
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    const Error error = LibraryError(rc);
    const Link link = link_;
    lock.unlock();
    if (link == Link::kConnecting) return AttemptFailed(error);
    if (link == Link::kUp) return LinkLost(error);
    return;
  }
  if (link_ == Link::kConnecting && Clock::now() >= attempt_deadline_) {
    lock.unlock();
    AttemptFailed(Error(Format("mqtt: no connection within %v", options_.connect_timeout)));
  }
}

void MosquittoClient::AttemptFailed(const Error& error) {
  Teardown();
  std::lock_guard lock(mu_);
  link_ = Link::kDown;
  open_ = false;
  for (auto& token : connect_tokens_) token->Complete(error);
  connect_tokens_.clear();
  if (reconnecting_) {
    reconnect_wait_ = std::min(std::max(reconnect_wait_ * 2, options_.reconnect_min), options_.reconnect_max);
    next_reconnect_ = Clock::now() + reconnect_wait_;
  }
}

void MosquittoClient::LinkLost(const Error& error) {
  Teardown();
  std::lock_guard lock(mu_);
  link_ = Link::kDown;
  open_ = false;
  if (disconnect_requested_) return;
  FailPending(Error(Format("mqtt: connection lost: %s", error.message())));
  reconnect_wait_ = options_.reconnect_min;
  next_reconnect_ = Clock::now() + reconnect_wait_;
  if (options_.callbacks.connection_lost) {
    auto callback = options_.callbacks.connection_lost;
    Post([callback, error] { callback(error); });
  }
}

void MosquittoClient::Teardown() {
  std::lock_guard mosq_lock(mosq_mu_);
  if (mosq_ == nullptr) return;
  open_ = false;
  mosquitto_destroy(mosq_);
  mosq_ = nullptr;
}

void MosquittoClient::FailPending(const Error& error) {
  for (auto* pending : {&publishes_, &subscribes_}) {
    for (auto& [mid, token] : *pending) token->Complete(error);
    pending->clear();
  }
  for (auto& token : connect_tokens_) token->Complete(error);
  connect_tokens_.clear();
  early_results_.clear();
}

void MosquittoClient::Post(std::function<void()> task) { callbacks_.Post(std::move(task)); }

void MosquittoClient::OnConnect(mosquitto*, void* self, int rc) {
  auto* client = static_cast<MosquittoClient*>(self);
  std::lock_guard lock(client->mu_);
  client->connack_ = rc;
}

void MosquittoClient::OnPublish(mosquitto*, void* self, int mid) {
  auto* client = static_cast<MosquittoClient*>(self);
  std::lock_guard lock(client->mu_);
  if (auto it = client->publishes_.find(mid); it != client->publishes_.end()) {
    it->second->Complete();
    client->publishes_.erase(it);
  } else {
    client->early_results_[mid] = Error();
  }
}

void MosquittoClient::OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted) {
  auto* client = static_cast<MosquittoClient*>(self);
  const bool refused = count < 1 || granted[0] == 0x80;
  const Error result = refused ? Error("mqtt: subscription refused by the broker") : Error();
  std::lock_guard lock(client->mu_);
  if (auto it = client->subscribes_.find(mid); it != client->subscribes_.end()) {
    it->second->Complete(result);
    client->subscribes_.erase(it);
  } else {
    client->early_results_[mid] = result;
  }
}

void MosquittoClient::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* client = static_cast<MosquittoClient*>(self);
  ReceivedMessage received{.topic = message->topic,
                           .payload = std::string(static_cast<const char*>(message->payload), message->payloadlen)};
  std::lock_guard lock(client->mu_);
  for (const Subscription& entry : client->handlers_) {
    bool matches = false;
    if (mosquitto_topic_matches_sub(entry.topic.c_str(), received.topic.c_str(), &matches) != MOSQ_ERR_SUCCESS ||
        !matches) {
      continue;
    }
    client->Post([client, handler = entry.handler, received] { handler(*client, received); });
  }
}

void MosquittoClient::OnLog(mosquitto*, void*, int level, const char* text) { LogLibraryLine(level, text); }

}  // namespace tyvo::mqtt
