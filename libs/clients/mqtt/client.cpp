/*
 * Runs one MQTT connection through a platform client: the constructor builds that client with this
 * object's callbacks and watches the queue's writes. Connect is a loop in the calling thread that
 * makes the first connection with a doubling back-off, then sleeps until each publishing tick. mu_
 * and cv_ guard the shared state: killed_ ends the loop, task_running_ tells Close and the
 * destructor when it has ended, publishDaemonTimer_ holds the next tick, and queueIdle_ lets the
 * loop sleep until a write. Connect, Close and CloseConnection move the atomic connectivityState_
 * between its four values, and OnConnect sends every subscription again on each connection.
 */
#include "libs/clients/mqtt/client.h"

#include "libs/clients/mqtt/backoff.h"
#include "libs/clients/mqtt/mosquitto_client.h"

namespace tyvo::mqtt {

using Clock = std::chrono::steady_clock;
constexpr auto kIdleQueueRecheck = std::chrono::minutes(1);

Result<std::shared_ptr<Client>> NewMQTTClient(std::shared_ptr<const ClientOptions> options, ClientTimings timings) {
  auto tls = options->GetTlsConfig();
  if (!tls.ok()) {
    logging::NewContextLogger("mqtt").Error("failed getting TLS configuration: [%s]", tls.error());
    return tls.error();
  }
  auto client = std::make_shared<Client>(options, std::move(*tls), timings);
  client->Callbacks();  // the connection is made by the constructor with these
  return client;
}

Client::Client(std::shared_ptr<const ClientOptions> options, std::optional<TlsSettings> tls, ClientTimings timings)
    : clientOptions_(std::move(options)),
      timings_(timings),
      Log_(logging::NewContextLogger("mqtt")),
      onPublishSuccessCB_(clientOptions_->GetOnPublishSuccessCB()),
      Storage_(clientOptions_->GetQueueStorage()) {
  platform_ = std::make_shared<MosquittoClient>(MosquittoOptions{.client_id = clientOptions_->GetClientID(),
                                                                 .broker_url = clientOptions_->GetBrokerURL(),
                                                                 .tls = std::move(tls),
                                                                 .keepalive_seconds = timings_.keepalive_seconds,
                                                                 .connect_timeout = timings_.connect_wait,
                                                                 .reconnect_min = timings_.reconnect_min,
                                                                 .reconnect_max = timings_.reconnect_max,
                                                                 .callbacks = Callbacks()});
  if (Storage_) {
    // The watch wakes the connection task from its idle wait in Connect: clearing queueIdle_ under
    // mu_ and notifying cv_ ends that wait before its minute is up.
    queueWatch_ = Storage_->WatchWrites([this] {
      std::lock_guard lock(mu_);
      ++queueWrites_;
      queueIdle_ = false;
      cv_.notify_all();
    });
  }
  Log_.Info(
      "creating client with client id [%s] broker[%s] base sub topic [%s] base pub topic [%s] publish interval [%v]",
      clientOptions_->GetClientID(), clientOptions_->GetBrokerURL(), clientOptions_->GetBaseSubscribeTopic(),
      clientOptions_->GetBasePublishTopic(), clientOptions_->GetPublishInterval());
}

Client::~Client() {
  // Unlike Close, leaves connectivityState_ as it is and disconnects with a zero quiesce; with no
  // Connect running, task_running_ is already false, so the wait returns at once.
  std::shared_ptr<PlatformClient> client;
  {
    std::lock_guard lock(mu_);
    killed_ = true;
    cv_.notify_all();
    client = platform_;
  }
  // A connection task still running ends first (its waits fail at once), then the platform
  // connection, which calls back into this object.
  if (client) client->Disconnect(Duration(0));
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !task_running_; });
  }
  if (client) client->Shutdown();
  successCallbacks_.Stop();
}

PlatformCallbacks Client::Callbacks() {
  return PlatformCallbacks{.connection_lost = [this](const Error& error) { OnConnectionLost(error); },
                           .credentials = [this] { return OnCredentials(); },
                           .on_connect = [this] { OnConnect(); }};
}

void Client::SetClient(std::shared_ptr<PlatformClient> client) {
  std::lock_guard lock(mu_);
  platform_ = std::move(client);
}

std::shared_ptr<PlatformClient> Client::platform() const {
  std::lock_guard lock(mu_);
  return platform_;
}

bool Client::IsConnectionOpen() const {
  auto client = platform();
  return client && client->IsConnectionOpen();
}

Error Client::AddSubscription(Subscription subscription) {
  // Once Connect has moved the state off kNotConnected the list is fixed; the exclusive lock keeps
  // it from changing while OnConnect walks it under the shared lock.
  if (connectivityState_.load() != kNotConnected) return Error("client is already running, cannot add subscription");
  std::unique_lock lock(subLock_);
  for (const auto& existing : Subscriptions_) {
    if (existing.Topic == subscription.Topic) return Error("subscription on this Topic already exists");
  }
  Subscriptions_.push_back(std::move(subscription));
  return Error();
}

void Client::OnConnectionLost(const Error& error) { Log_.Warning("disconnected from mqtt with error %s", error); }

Credentials Client::OnCredentials() {
  Log_.Info("fetching new credentials for connection");
  auto password = clientOptions_->GetPassword();
  if (!password.ok()) Log_.Error("password issue %s", password.error());
  Log_.Info("got password");
  // A failed password read is only logged: the connection still goes ahead with the user name and
  // an empty password.
  return {clientOptions_->GetUserName(), password.value_or(std::string())};
}

void Client::OnConnect() {
  // The shared lock is held over every subscribe and its wait, so AddSubscription blocks until the
  // whole loop is done.
  std::shared_lock lock(subLock_);
  Log_.Info("just connected, subscribing to %v topics :)", Subscriptions_.size());
  const std::string base = clientOptions_->GetBaseSubscribeTopic();
  for (const auto& subscription : Subscriptions_) {
    const std::string topic = Format("%s/%s", base, subscription.Topic);
    Log_.Info("trying to subscribe to topic %s", topic);
    const auto started = Clock::now();
    auto client = platform();
    TokenPtr token =
        client ? client->Subscribe(topic, 1, subscription.Handler) : Token::Done(Error("mqtt client is closed"));
    // A timeout leaves completed false and is only logged; the callback below runs either way.
    const bool completed = token->WaitTimeout(timings_.subscribe_wait);
    Log_.Info("done subscribe command, [duration=%v] [completed=%v]", Clock::now() - started, completed);
    if (Error error = token->error(); !error.ok())
      Log_.Error("failed subscribing to topic %s with error %s", topic, error);
    if (subscription.PostSubscriptionCB) {
      if (Error error = subscription.PostSubscriptionCB(); !error.ok()) {
        Log_.Error("failed post subscription callback to topic %s with error %s", topic, error);
      }
    }
  }
}

void Client::Connect() {
  {
    std::lock_guard lock(mu_);
    // A second Connect, or one after Close or the destructor has set killed_, returns at once
    // without touching the state.
    if (killed_ || task_running_) return;
    task_running_ = true;
  }
  publishDaemon();
  Backoff backoff(timings_.backoff_min, timings_.backoff_max);
  // The time of the last attempt, when there is one.
  bool attempted = false;
  Clock::time_point last_attempt{};
  Duration wait{0};
  while (true) {
    if (connectivityState_.load() == kNotConnected) {
      const auto now = Clock::now();
      bool attempt = false;
      if (!attempted) {
        attempt = true;
      } else if (now - last_attempt > wait + timings_.backoff_max) {
        // Away far longer than the wait (a suspended system): start the schedule again.
        backoff.Reset();
        // With wait 40 s and backoff_max 600 s, a gap over 640 s lands here and the attempt is
        // made at once.
        attempt = true;
      } else {
        attempt = now - last_attempt >= wait;
      }
      if (attempt) {
        attempted = true;
        last_attempt = now;
        connectivityState_ = kConnecting;
        Log_.Info("Trying to connect to mqtt broker");
        const auto started = Clock::now();
        auto client = platform();
        // Without a platform client, the token is already done with an error and takes the failure
        // path.
        TokenPtr token = client ? client->Connect() : Token::Done(Error("mqtt client has no connection"));
        const bool completed = token->WaitTimeout(timings_.connect_wait);
        Log_.Info("done initial CONNECT command, [duration=%v] [completed=%v]", Clock::now() - started, completed);
        const Error error = token->error();
        std::uint8_t connecting = kConnecting;
        // The exchange succeeds only if the state is still kConnecting, so a state another thread
        // set during the wait is kept. After success the loop stops attempting, since the state is
        // no longer kNotConnected.
        if (completed && error.ok() && connectivityState_.compare_exchange_strong(connecting, kConnected)) {
          Log_.Info("mqtt connected");
          backoff.Reset();
          attempted = false;
        } else {
          connecting = kConnecting;
          connectivityState_.compare_exchange_strong(connecting, kNotConnected);
          if (!error.ok()) {
            Log_.Warning("Failed connecting to mqtt broker with error %s", error);
          } else {
            Log_.Warning("Failed connecting to mqtt broker, no result from token");
          }
          // Next doubles from backoff_min: with the defaults the waits are 10 s, 20 s, 40 s and so
          // on, and 600 s from the seventh failure on.
          wait = backoff.Next();
          // The wait counts from the end of the failed attempt, which may itself have taken up to
          // connect_wait.
          last_attempt = Clock::now();
          // After 5000 failures the schedule starts over and the next pass attempts at once.
          if (backoff.attempts() >= 5000) {
            backoff.Reset();
            attempted = false;
          }
        }
      }
    }
    std::unique_lock lock(mu_);
    if (queueIdle_ && connectivityState_.load() == kConnected) {
      // Nothing to publish until a record is written; it goes out at the first tick of the
      // schedule after it. A look once a minute all the same, so that a write the watch could
      // not tell of strands nothing.
      cv_.wait_for(lock, kIdleQueueRecheck, [&] { return killed_ || !queueIdle_; });
      queueIdle_ = false;
      const auto now = Clock::now();
      const Duration interval = clientOptions_->GetPublishInterval();
      if (publishDaemonTimer_ < now && interval > Duration(0)) {
        // Moves the tick to the first point of the schedule after now: with the timer at 10 s, an
        // interval of 2 s and now at 15 s, 5/2 = 2, plus 1, times 2 s gives 16 s.
        publishDaemonTimer_ += ((now - publishDaemonTimer_) / interval + 1) * interval;
      }
    }
    // Returns when the tick is due, at once if it is already past, or when killed_ is set.
    cv_.wait_until(lock, publishDaemonTimer_, [&] { return killed_; });
    if (killed_) {
      // The connection is closed without mu_ held, since CloseConnection takes mu_ again through
      // platform(); clearing task_running_ afterwards frees Close and the destructor.
      lock.unlock();
      Log_.Info("closing publishDaemon");
      CloseConnection();
      lock.lock();
      task_running_ = false;
      cv_.notify_all();
      return;
    }
    lock.unlock();
    onPublishDaemonTick();
    publishDaemon();
  }
}

void Client::publishDaemon() {
  std::lock_guard lock(mu_);
  publishDaemonTimer_ = Clock::now() + clientOptions_->GetPublishInterval();
}

void Client::CloseConnection() {
  Log_.Info("mqtt closing");
  if (auto client = platform()) client->Disconnect(timings_.quiesce);
  connectivityState_ = kNotConnected;
  Log_.Info("mqtt closed");
}

Error Client::Close() {
  std::uint8_t connected = kConnected;
  // Only a state of kConnected counts as connected; the teardown below runs in every case, and the
  // error is returned only at the end.
  const bool was_connected = connectivityState_.compare_exchange_strong(connected, kClosing);
  std::shared_ptr<PlatformClient> client;
  {
    std::lock_guard lock(mu_);
    killed_ = true;
    cv_.notify_all();
    client = platform_;
  }
  // Fails every pending result, so a wait of the connection task ends now.
  if (client) client->Disconnect(timings_.quiesce);
  {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return !task_running_; });
  }
  if (client) client->Shutdown();
  successCallbacks_.Stop();
  connectivityState_ = kNotConnected;
  if (!was_connected) return Error("mqtt client is not connected");
  return Error();
}

}  // namespace tyvo::mqtt
