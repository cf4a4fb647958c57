#include "libs/clients/mqtt/mosquitto_client.h"

#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "libs/base/text.h"
#include "libs/clients/mqtt/broker_url.h"
#include "libs/clients/mqtt/connection_logger.h"
#include "libs/clients/mqtt/tls_context.h"

namespace tyvo::mqtt {
namespace {

// The longest sleep of the network thread when it has no wake-up descriptor.
constexpr int kNoWakeupWaitMs = 50;
// Past the keep-alive, so that libmosquitto (which counts whole seconds) finds it due.
constexpr auto kKeepaliveMargin = std::chrono::milliseconds(20);
constexpr std::size_t kMaxClientIdBytes = 65535;

// errno values that a failed TCP connect leaves; others say nothing about the connection.
bool IsConnectErrno(int error) {
  switch (error) {
    case ECONNREFUSED:
    case ECONNRESET:
    case ECONNABORTED:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EPIPE: return true;
    default: return false;
  }
}

// Milliseconds from now until `deadline`, rounded up, at least 0.
int MillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 24 * 3600 * 1000));
}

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
  if (rc == MOSQ_ERR_KEEPALIVE) return Error("mqtt: the broker did not answer within the keep-alive");
  if (rc == MOSQ_ERR_MALFORMED_PACKET) return Error("mqtt: the broker sent a malformed packet");
  // libmosquitto 2.0 has no text for those two, nor for the codes of MQTT 5 features.
  const std::string text = mosquitto_strerror(rc);
  if (text == "Unknown error." && rc != MOSQ_ERR_UNKNOWN) return Error(Format("mqtt: libmosquitto error %d", rc));
  return Error(Format("mqtt: %s", text));
}

}  // namespace

MosquittoClient::MosquittoClient(MosquittoOptions options)
    : options_(std::move(options)),
      wake_fd_(options_.wakeup_descriptor ? eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1),
      network_([this] { NetworkLoop(); }) {
  InitLibraryOnce();
}

MosquittoClient::~MosquittoClient() {
  Shutdown();
  if (wake_fd_ >= 0) close(wake_fd_);
}

void MosquittoClient::Shutdown() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    Wake();
  }
  if (network_.joinable()) network_.join();
  callbacks_.Stop();
}

void MosquittoClient::Wake() {
  cv_.notify_all();
  if (wake_fd_ < 0) return;
  const std::uint64_t one = 1;
  // A full counter already wakes the thread; nothing else can fail here.
  [[maybe_unused]] const ssize_t written = write(wake_fd_, &one, sizeof(one));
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
    Wake();
  }
  return token;
}

// Subscribe and Publish hold mosq_mu_ until their token is filed: the network thread runs
// libmosquitto's steps, and so its callbacks, under the same lock, so no answer is handled
// before the token it completes is there. They hold mu_ as long, from their look at the
// connection on: a request made once Disconnect was asked for is refused before libmosquitto
// queues anything of it (the network thread may not have sent DISCONNECT yet, and it would go
// out), and one made before is filed in time for Disconnect to fail it.
TokenPtr MosquittoClient::Subscribe(const std::string& topic, int qos, MessageHandler handler) {
  std::lock_guard mosq_lock(mosq_mu_);
  std::lock_guard lock(mu_);
  if (Error refused = Refusal(); !refused.ok()) return Token::Done(refused);
  int mid = 0;
  if (int rc = mosquitto_subscribe(mosq_, &mid, topic.c_str(), qos); rc != MOSQ_ERR_SUCCESS) {
    return Token::Done(LibraryError(rc));
  }
  std::erase_if(handlers_, [&](const Subscription& entry) { return entry.topic == topic; });
  handlers_.push_back({topic, std::move(handler)});
  Wake();  // the packet waits for the network thread
  return Pending(subscribes_, mid);
}

TokenPtr MosquittoClient::Publish(const std::string& topic, int qos, bool retained, std::string payload) {
  std::lock_guard mosq_lock(mosq_mu_);
  std::lock_guard lock(mu_);
  if (Error refused = Refusal(); !refused.ok()) return Token::Done(refused);
  int mid = 0;
  const int rc =
      mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), qos, retained);
  if (rc != MOSQ_ERR_SUCCESS) return Token::Done(LibraryError(rc));
  Wake();  // the packet waits for the network thread
  // A QoS-0 message needs no answer: its result is given now, and libmosquitto's report of it
  // as written completes nothing (OnPublish).
  if (qos == 0) return Token::Done();
  return Pending(publishes_, mid);
}

Error MosquittoClient::Refusal() const {
  // open_ goes up with link_ and down (under mosq_mu_) before it.
  if (!open_.load() || mosq_ == nullptr) return Error("mqtt client is not connected");
  // Disconnect failed the requests filed before it, whose answers may still come meanwhile: a
  // request filed after it could be taken for one of them once the ids wrap.
  if (disconnect_requested_) return Error("mqtt client is disconnecting");
  return Error();
}

TokenPtr MosquittoClient::Pending(PendingTokens& pending, int mid) {
  auto token = std::make_shared<Token>();
  // A request still unanswered when its id comes round again keeps its place: the first
  // answer under the id is its own.
  pending[mid].push_back(token);
  return token;
}

void MosquittoClient::Answer(PendingTokens& pending, int mid, const Error& result) {
  auto it = pending.find(mid);
  if (it == pending.end()) return;  // a request already failed
  it->second.front()->Complete(result);
  it->second.pop_front();
  if (it->second.empty()) pending.erase(it);
}

void MosquittoClient::Disconnect(Duration quiesce) {
  std::unique_lock lock(mu_);
  if (!disconnect_requested_) {
    disconnect_requested_ = true;
    reconnecting_ = false;
    quiesce_deadline_ = Clock::now() + quiesce;
    FailPending(Error("mqtt client is disconnecting"));
    Wake();
  }
  cv_.wait(lock, [&] { return disconnect_done_ || stopping_; });
}

void MosquittoClient::NetworkLoop() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    std::optional<Clock::time_point> deadline;
    if (disconnect_requested_) {
      if (disconnect_done_) {
        cv_.wait(lock, [&] { return stopping_; });
        continue;
      }
      if (link_ == Link::kUp && !disconnect_sent_) {
        disconnect_sent_ = true;
        lock.unlock();
        SendDisconnect();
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
      deadline = quiesce_deadline_;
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
    } else if (link_ == Link::kConnecting) {
      deadline = attempt_deadline_;
    }
    lock.unlock();
    Step(deadline);
    lock.lock();
  }
  const bool say_goodbye = link_ == Link::kUp && !disconnect_sent_;
  lock.unlock();
  if (say_goodbye) SendDisconnect();
  Teardown();
  lock.lock();
  link_ = Link::kDown;
  open_ = false;
  FailPending(Error("mqtt client is closed"));
  disconnect_done_ = true;
  cv_.notify_all();
}

// libmosquitto queues the DISCONNECT; it is written now, as far as the socket takes it, so that
// it goes out even when the connection is torn down at once (no quiesce, the client's end).
// Only writes happen here, so what libmosquitto reports as published meanwhile is a QoS-0 message,
// never a PUBACK.
void MosquittoClient::SendDisconnect() {
  std::lock_guard mosq_lock(mosq_mu_);
  writing_ = true;
  if (mosquitto_disconnect(mosq_) == MOSQ_ERR_SUCCESS && mosquitto_want_write(mosq_)) mosquitto_loop_write(mosq_, 1);
  writing_ = false;
}

void MosquittoClient::BeginAttempt() {
  Teardown();
  auto address = ParseBrokerUrl(options_.broker_url);
  if (!address.ok()) return AttemptFailed(address.error());
  attempt_host_ = address->host;
  attempt_port_ = address->port;
  tcp_established_ = false;
  if (!ssl_context_) {
    auto context = MakeSslContext(options_.tls, address->host);
    if (!context.ok()) return AttemptFailed(context.error());
    ssl_context_ = std::move(*context);
  }
  // An MQTT string holds at most 65,535 bytes, and libmosquitto lets one more through.
  if (options_.client_id.size() > kMaxClientIdBytes) {
    return AttemptFailed(Error(Format("mqtt: the client id is %d bytes long, more than an MQTT string holds (%d)",
                                      options_.client_id.size(), kMaxClientIdBytes)));
  }
  Credentials credentials;
  if (options_.callbacks.credentials) credentials = options_.callbacks.credentials();
  const auto& [user, password] = credentials;
  Error made;
  {
    std::lock_guard mosq_lock(mosq_mu_);
    mosq_ = mosquitto_new(options_.client_id.c_str(), true, this);
    if (mosq_ == nullptr) {
      // errno does not always survive libmosquitto's clean-up; the client id is the one input
      // it can refuse here.
      made = Error(errno == ENOMEM ? Format("mqtt: cannot make a client: %s", std::strerror(errno))
                                   : Format("mqtt: libmosquitto refused the client id %q: it takes UTF-8 text "
                                            "without control characters",
                                            options_.client_id));
    }
  }
  if (!made.ok()) return AttemptFailed(made);  // which takes mosq_mu_ itself
  {
    std::lock_guard mosq_lock(mosq_mu_);
    mosquitto_threaded_set(mosq_, true);
    mosquitto_int_option(mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_int_option(mosq_, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0);
    mosquitto_void_option(mosq_, MOSQ_OPT_SSL_CTX, ssl_context_.get());  // libmosquitto takes a reference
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
  Error connect_error;
  {
    std::lock_guard mosq_lock(mosq_mu_);
    errno = 0;
    const int rc = mosquitto_connect_async(mosq_, address->host.c_str(), address->port, options_.keepalive_seconds);
    // On loopback a refusal comes before the call returns, and the first TLS write takes it
    // from the socket: errno is then all that is left of it.
    connect_errno_ = errno;
    if (rc != MOSQ_ERR_SUCCESS) connect_error = AttemptError(LibraryError(rc).message());
  }
  if (!connect_error.ok()) AttemptFailed(connect_error);
}

Error MosquittoClient::AttemptError(const std::string& reason) const {
  constexpr std::string_view kPrefix = "mqtt: ";
  const std::string_view bare =
      std::string_view(reason).starts_with(kPrefix) ? std::string_view(reason).substr(kPrefix.size()) : reason;
  return Error(Format("mqtt: cannot connect to %s:%d: %s", attempt_host_, attempt_port_, bare));
}

Error MosquittoClient::ConnectFailure(int fd, short ready, bool handshaking) const {
  int so_error = 0;
  socklen_t length = sizeof(so_error);
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &length) == 0 && so_error != 0) {
    return AttemptError(std::strerror(so_error));
  }
  if (ready & (POLLHUP | POLLERR)) {
    if (!tcp_established_ && IsConnectErrno(connect_errno_)) return AttemptError(std::strerror(connect_errno_));
    return AttemptError("the connection was closed");
  }
  if (handshaking && (ready & POLLIN)) {
    char byte = 0;
    const ssize_t peeked = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0) return AttemptError("the broker closed the connection during the TLS handshake");
    if (peeked < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      return AttemptError(std::strerror(errno));
    }
  }
  return Error();
}

void MosquittoClient::Step(std::optional<Clock::time_point> deadline) {
  // Only this thread replaces mosq_ or changes link_.
  const bool connecting = link_ == Link::kConnecting;
  std::unique_lock mosq_lock(mosq_mu_);
  const int fd = mosquitto_socket(mosq_);
  if (fd < 0) {
    mosq_lock.unlock();
    if (connecting) return AttemptFailed(AttemptError("the connection was closed"));
    return LinkLost(Error("mqtt: the connection was closed"));
  }
  auto* ssl = static_cast<SSL*>(mosquitto_ssl_get(mosq_));
  const bool handshaking = connecting && ssl != nullptr && SSL_is_init_finished(ssl) == 0;

  short events = POLLIN;
  if (connecting && !tcp_established_) {
    events |= POLLOUT;  // writable once the TCP connect is done
  } else if (handshaking) {
    if (SSL_want_write(ssl)) events |= POLLOUT;
  } else if (mosquitto_want_write(mosq_)) {
    events |= POLLOUT;
  }
  mosq_lock.unlock();
  int timeout_ms = -1;
  if (!connecting && options_.keepalive_seconds > 0) timeout_ms = MillisecondsUntil(keepalive_due_);
  if (deadline)
    timeout_ms = timeout_ms < 0 ? MillisecondsUntil(*deadline) : std::min(timeout_ms, MillisecondsUntil(*deadline));
  if (wake_fd_ < 0) timeout_ms = timeout_ms < 0 ? kNoWakeupWaitMs : std::min(timeout_ms, kNoWakeupWaitMs);
  pollfd fds[2] = {{.fd = fd, .events = events, .revents = 0}, {.fd = wake_fd_, .events = POLLIN, .revents = 0}};
  if (poll(fds, 2, timeout_ms) < 0) fds[0].revents = 0;  // EINTR: look again
  if (fds[1].revents & POLLIN) {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t drained = read(wake_fd_, &count, sizeof(count));
  }
  const short ready = fds[0].revents;

  if (connecting && ready != 0) {
    if (Error failure = ConnectFailure(fd, ready, handshaking); !failure.ok()) return AttemptFailed(failure);
    if (ready & POLLOUT) tcp_established_ = true;
  }
  // The first failing step, its error read at once (errno may carry the reason).
  int rc = MOSQ_ERR_SUCCESS;
  Error step_error;
  const auto run = [&](int result) {
    rc = result;
    if (rc != MOSQ_ERR_SUCCESS) step_error = LibraryError(rc);
  };
  mosq_lock.lock();
  // While the TLS handshake runs, libmosquitto's read step is what carries it on.
  if ((ready & (POLLIN | POLLERR | POLLHUP)) || (handshaking && (ready & POLLOUT))) {
    run(mosquitto_loop_read(mosq_, 1));
  }
  bool wrote = false;
  if (rc == MOSQ_ERR_SUCCESS && !handshaking && (ready & POLLOUT) && mosquitto_socket(mosq_) >= 0) {
    writing_ = true;
    run(mosquitto_loop_write(mosq_, 1));
    writing_ = false;
    wrote = true;
  }
  if (rc == MOSQ_ERR_SUCCESS && !connecting && mosquitto_socket(mosq_) >= 0) run(mosquitto_loop_misc(mosq_));
  // libmosquitto closes the socket itself on some failures, the keep-alive's among them.
  if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(mosq_) < 0) run(MOSQ_ERR_CONN_LOST);
  mosq_lock.unlock();
  // libmosquitto sends its PINGREQ from the step that runs a keep-alive after the last packet
  // it wrote, and the broker drops a client it heard nothing from for one and a half: the next
  // wake-up is a keep-alive after the last write, whatever woke the thread meanwhile. A step
  // at that time that wrote nothing (the socket full) has libmosquitto count a keep-alive anew.
  const auto now = Clock::now();
  if (wrote || now >= keepalive_due_) keepalive_due_ = now + KeepaliveWait();

  std::unique_lock lock(mu_);
  if (connack_ && link_ == Link::kConnecting) {
    const int code = *connack_;
    connack_.reset();
    if (code != 0) {
      lock.unlock();
      return AttemptFailed(AttemptError(mosquitto_connack_string(code)));
    }
    link_ = Link::kUp;
    open_ = true;
    reconnecting_ = !disconnect_requested_;
    reconnect_wait_ = Duration(0);
    // CONNECT went out before its answer came.
    keepalive_due_ = now + KeepaliveWait();
    for (auto& token : connect_tokens_) token->Complete();
    connect_tokens_.clear();
    if (options_.callbacks.on_connect) Post(options_.callbacks.on_connect);
  }
  const Link link = link_;
  lock.unlock();
  if (rc != MOSQ_ERR_SUCCESS) {
    if (link == Link::kConnecting) return AttemptFailed(AttemptError(step_error.message()));
    if (link == Link::kUp) return LinkLost(step_error);
    return;
  }
  if (link == Link::kConnecting && Clock::now() >= attempt_deadline_) {
    AttemptFailed(AttemptError(Format("no connection within %v", options_.connect_timeout)));
  }
}

Duration MosquittoClient::KeepaliveWait() const {
  return std::chrono::seconds(options_.keepalive_seconds) + kKeepaliveMargin;
}

void MosquittoClient::AttemptFailed(const Error& error) {
  Teardown();
  // A broker that was reached but not connected to: the next attempt reads the roots and the
  // client certificate afresh, in case they changed.
  if (tcp_established_) ssl_context_.reset();
  std::lock_guard lock(mu_);
  link_ = Link::kDown;
  open_ = false;
  for (auto& token : connect_tokens_) token->Complete(error);
  connect_tokens_.clear();
  if (reconnecting_) {
    reconnect_wait_ = std::min(std::max(reconnect_wait_ * 2, options_.reconnect_min), options_.reconnect_max);
    next_reconnect_ = Clock::now() + reconnect_wait_;
    LogLibraryLine(MOSQ_LOG_WARNING,
                   Format("reconnection failed: %s; next attempt in %v", error.message(), reconnect_wait_).c_str());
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
    for (auto& [mid, tokens] : *pending) {
      for (auto& token : tokens) token->Complete(error);
    }
    pending->clear();
  }
  for (auto& token : connect_tokens_) token->Complete(error);
  connect_tokens_.clear();
}

void MosquittoClient::Post(std::function<void()> task) { callbacks_.Post(std::move(task)); }

void MosquittoClient::OnConnect(mosquitto*, void* self, int rc) {
  auto* client = static_cast<MosquittoClient*>(self);
  std::lock_guard lock(client->mu_);
  client->connack_ = rc;
}

void MosquittoClient::OnPublish(mosquitto*, void* self, int mid) {
  auto* client = static_cast<MosquittoClient*>(self);
  // A QoS-0 message written, whose result was given when it was handed over. Its id may be
  // one under which a QoS-1 message still waits for its PUBACK.
  if (client->writing_) return;
  std::lock_guard lock(client->mu_);
  Answer(client->publishes_, mid, Error());
}

void MosquittoClient::OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted) {
  auto* client = static_cast<MosquittoClient*>(self);
  const bool refused = count < 1 || granted[0] == 0x80;
  const Error result = refused ? Error("mqtt: subscription refused by the broker") : Error();
  std::lock_guard lock(client->mu_);
  Answer(client->subscribes_, mid, result);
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
