// libmosquitto's own client, run by its own threaded loop (mosquitto_loop_start, which
// reconnects every second after a loss): the reference that the benchmarks hold the client
// to. It connects as the client does (the node's client id and JWT, the client's TLS context,
// MQTT 3.1.1, TCP_NODELAY, a keep-alive of 60 s), so that only the way the connection is run
// differs.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "libs/clients/mqtt/options.h"
#include "libs/clients/mqtt/tls_context.h"

struct mosquitto;

namespace tyvo::mqtt {

class ReferenceClient {
 public:
  // Connects to the options' broker and starts libmosquitto's network thread; throws
  // std::runtime_error when it cannot.
  explicit ReferenceClient(const ClientOptions& options);
  // Disconnects and joins libmosquitto's thread.
  ~ReferenceClient();
  ReferenceClient(const ReferenceClient&) = delete;
  ReferenceClient& operator=(const ReferenceClient&) = delete;

  bool IsConnectionOpen() const { return open_; }
  // At QoS 1, returning after its PUBACK; throws std::runtime_error when it cannot be sent.
  void Publish(const std::string& topic, const std::string& payload);

 private:
  SslContext context_;
  mosquitto* mosq_ = nullptr;
  std::atomic<bool> open_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  int acknowledged_ = 0;  // PUBACKs so far
};

}  // namespace tyvo::mqtt
