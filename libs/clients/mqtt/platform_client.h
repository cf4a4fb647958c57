// What the client uses of an MQTT 3.1.1 connection: pending results, the three connection
// callbacks and the operations. MosquittoClient is the implementation over libmosquitto.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "libs/base/duration.h"
#include "libs/base/error.h"

namespace tyvo::mqtt {

// A pending result: completed once, with or without an error.
class Token {
 public:
  // True when the result came within `timeout`.
  bool WaitTimeout(Duration timeout) {
    std::unique_lock lock(mu_);
    return done_cv_.wait_for(lock, timeout, [&] { return done_; });
  }
  // The error of a completed request; ok while pending.
  Error error() const {
    std::lock_guard lock(mu_);
    return error_;
  }
  // The first call wins.
  void Complete(Error error = Error()) {
    std::lock_guard lock(mu_);
    if (done_) return;
    done_ = true;
    error_ = std::move(error);
    done_cv_.notify_all();
  }
  // A token completed at once (with no error: a request that needs no answer).
  static std::shared_ptr<Token> Done(Error error = Error()) {
    auto token = std::make_shared<Token>();
    token->Complete(std::move(error));
    return token;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable done_cv_;
  bool done_ = false;
  Error error_;
};
using TokenPtr = std::shared_ptr<Token>;

struct ReceivedMessage {
  std::string topic;
  std::string payload;
};

class PlatformClient;
// Called with the connection and the message, on the connection's callback thread.
using MessageHandler = std::function<void(PlatformClient& client, const ReceivedMessage& message)>;

// User name and password for the CONNECT being built; an empty text is not sent.
struct Credentials {
  std::string user;
  std::string password;
};

struct PlatformCallbacks {
  std::function<void(const Error& error)> connection_lost;
  std::function<Credentials()> credentials;
  // After every successful connection, automatic reconnections included.
  std::function<void()> on_connect;
};

class PlatformClient {
 public:
  virtual ~PlatformClient() = default;

  // One connection attempt; its result comes when the broker accepted or refused, or when the
  // attempt failed or timed out.
  virtual TokenPtr Connect() = 0;
  virtual TokenPtr Subscribe(const std::string& topic, int qos, MessageHandler handler) = 0;
  // Completes on PUBACK (QoS 1), or at once when the message was handed over for sending (QoS 0).
  virtual TokenPtr Publish(const std::string& topic, int qos, bool retained, std::string payload) = 0;
  // Sends DISCONNECT when connected, waiting at most `quiesce` for it to go out (with none, it
  // is written at once as far as the socket takes it); ends automatic reconnection and fails
  // every pending result.
  virtual void Disconnect(Duration quiesce) = 0;
  // True only while connected.
  virtual bool IsConnectionOpen() const = 0;
  // Ends every activity and joins the client's threads; not from one of its callbacks.
  virtual void Shutdown() {}
};

}  // namespace tyvo::mqtt
