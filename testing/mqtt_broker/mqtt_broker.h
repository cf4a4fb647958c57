// A mosquitto broker for one test fixture: a foreground child process with a configuration
// written by the test, no persistence, three listeners on free loopback ports:
//   - TLS, the password checked as an RS256 JWT by the test auth plugin (Google style);
//   - TLS requiring a client certificate (Azure style);
//   - plain TCP, for the observer that plays the cloud side.
// Stopping, restarting (same ports, at once or after a gap), pausing and resuming the process
// are the failures the tests make.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "testing/mqtt_broker/certificates.h"

struct mosquitto;
struct mosquitto_message;

namespace tyvo::testing {

// The server certificate the TLS listeners present.
enum class ServerCertificate { kGood, kOtherHost, kUntrusted };

struct BrokerConfig {
  std::string public_key_file{};  // the node's public key (PEM); empty: every JWT is refused
  std::string audience{};         // the JWT's expected "aud"
  std::string client_ca_file{};   // certificates trusted for client certificates
  ServerCertificate server{ServerCertificate::kGood};
  // Every packet the broker receives or sends goes to its log, a line each ("<unix second>:
  // Received PINGREQ from <client id>").
  bool log_packets{false};
};

class MqttBroker {
 public:
  // Starts the broker and waits until every listener accepts connections.
  MqttBroker(const TestCertificates& certificates, BrokerConfig config, std::string folder);
  ~MqttBroker();
  MqttBroker(const MqttBroker&) = delete;
  MqttBroker& operator=(const MqttBroker&) = delete;

  int jwt_port() const { return jwt_port_; }
  int certificate_port() const { return certificate_port_; }
  int plain_port() const { return plain_port_; }

  // The broker is killed when the thread that started it ends: start it from the test's thread.
  void Start();
  void Stop();  // SIGTERM, then waits for the process
  // Stops, stays down for `gap` (nothing listens on the ports meanwhile), then starts again.
  void Restart(std::chrono::milliseconds gap = std::chrono::milliseconds(0));
  void Pause();   // SIGSTOP: connections stay open, nothing is answered
  void Resume();  // SIGCONT

  // The auth plugin's line per CONNECT: "<accepted|refused> <client id> <user> <password>".
  std::vector<std::string> Connects() const;
  // What the broker printed.
  std::string Log() const;

 private:
  void WriteConfig() const;

  std::string folder_;
  std::string config_path_, log_path_, connects_path_;
  const TestCertificates& certificates_;
  BrokerConfig config_;
  int jwt_port_ = 0, certificate_port_ = 0, plain_port_ = 0;
  pid_t pid_ = -1;
};

// A plain-TCP client that subscribes to "#" and "$iothub/#" and records every message; it
// reconnects by itself after a broker restart.
class MqttObserver {
 public:
  struct Message {
    std::string topic;
    std::string payload;
  };

  explicit MqttObserver(int port);
  ~MqttObserver();
  MqttObserver(const MqttObserver&) = delete;
  MqttObserver& operator=(const MqttObserver&) = delete;

  std::vector<Message> Messages() const;
  std::vector<Message> MessagesOn(const std::string& topic) const;
  // Waits until `done` holds for the recorded messages; false after `timeout`.
  bool WaitFor(const std::function<bool(const std::vector<Message>&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  // At QoS 1; a retained message is also delivered to every later subscriber.
  void Publish(const std::string& topic, const std::string& payload, bool retain = false);
  // Waits until both subscriptions of the `connections`-th connection were acknowledged.
  bool WaitSubscribed(int connections, std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
  static void OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);

  mosquitto* mosq_ = nullptr;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<Message> messages_;
  int subscriptions_ = 0;  // acknowledged SUBSCRIBEs
};

// Waits until `condition` holds, checking every few milliseconds; false after `timeout`.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A loopback TCP port that was free a moment ago.
int FreePort();

}  // namespace tyvo::testing
