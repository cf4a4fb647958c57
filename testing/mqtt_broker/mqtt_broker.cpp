/*
 * Runs mosquitto as a child process for tests. MqttBroker picks three loopback ports and writes a
 * configuration with a JWT listener served by the plugin, one that requires a client certificate,
 * and a plain one. It then forks mosquitto and waits until all three accept connections; pid_
 * tells Start, Stop, Pause and Resume whether a broker runs. MqttObserver is a libmosquitto client
 * that subscribes to every topic and records messages under mu_, waking waiters through cv_.
 */
#include "testing/mqtt_broker/mqtt_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tyvo::testing {
namespace {

// Probes with a real connection, so the result is true only once something listens on the port.
bool PortAccepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

}  // namespace

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is checked at least once, then again every 5 ms until it holds or the deadline
  // has passed.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A free loopback port below the kernel's range for outgoing connections. A broker that is
// stopped for a while leaves its ports free: one in that range could meanwhile become the local
// port of a connection (a client's own reconnection attempt connects to itself), and the broker
// could not take it back.
int FreePort() {
  // Stays 32768 when the range file cannot be read.
  int first_local = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> first_local;
  // high is at least low + 1000, so the range is never empty; with 32768, ports 10000 to 32767 are
  // tried.
  const int low = 10000, high = std::max(low + 1000, first_local);
  thread_local std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int port = std::uniform_int_distribution<int>(low, high - 1)(random);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    // Binding and then closing shows that the port was free only at that moment.
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    if (free) return port;
  }
  throw std::runtime_error("no free loopback port");
}

MqttBroker::MqttBroker(const TestCertificates& certificates, BrokerConfig config, std::string folder)
    : folder_(std::move(folder)), certificates_(certificates), config_(std::move(config)) {
  config_path_ = folder_ + "/mosquitto.conf";
  log_path_ = folder_ + "/mosquitto.log";
  connects_path_ = folder_ + "/connects.log";
  jwt_port_ = FreePort();
  // FreePort can return a port it gave before, because its probe socket is closed, so the draws
  // repeat until all three ports differ.
  do certificate_port_ = FreePort();
  while (certificate_port_ == jwt_port_);
  do plain_port_ = FreePort();
  while (plain_port_ == jwt_port_ || plain_port_ == certificate_port_);
  // The configuration file must exist before Start hands its path to mosquitto.
  WriteConfig();
  Start();
}

MqttBroker::~MqttBroker() {
  // A paused broker would not act on SIGTERM until continued, so Stop would wait in waitpid
  // forever.
  Resume();
  Stop();
}

void MqttBroker::WriteConfig() const {
  std::string chain = certificates_.server_chain_pem, key = certificates_.server_key;
  if (config_.server == ServerCertificate::kOtherHost) {
    chain = certificates_.other_host_chain_pem;
    key = certificates_.other_host_key;
  } else if (config_.server == ServerCertificate::kUntrusted) {
    chain = certificates_.untrusted_chain_pem;
    key = certificates_.untrusted_key;
  }
  std::ostringstream conf;
  // With per_listener_settings, the allow_anonymous, plugin and cafile lines apply only to the
  // listener they follow.
  conf << "per_listener_settings true\npersistence false\nuser root\nlog_dest stderr\n"
       << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n";
  if (config_.log_packets) conf << "log_type debug\n";
  conf << "listener " << jwt_port_ << " 127.0.0.1\ncertfile " << chain << "\nkeyfile " << key << "\n"
       << "allow_anonymous false\nplugin " << TYVO_MQTT_JWT_PLUGIN << "\n";
  // Without this option the plugin holds no key and refuses every connection on the JWT listener.
  if (!config_.public_key_file.empty()) conf << "plugin_opt_public_key " << config_.public_key_file << "\n";
  conf << "plugin_opt_audience " << config_.audience << "\nplugin_opt_log " << connects_path_ << "\n";
  conf << "listener " << certificate_port_ << " 127.0.0.1\ncertfile " << chain << "\nkeyfile " << key << "\n"
       << "require_certificate true\nallow_anonymous true\n";
  if (!config_.client_ca_file.empty()) {
    conf << "cafile " << config_.client_ca_file << "\n";
  } else {
    conf << "cafile " << certificates_.root_pem << "\n";
  }
  // The plain listener has neither TLS nor authentication.
  conf << "listener " << plain_port_ << " 127.0.0.1\nallow_anonymous true\n";
  WriteFileText(config_path_, conf.str());
}

void MqttBroker::Start() {
  // Does nothing while a broker runs, so Restart must stop it first.
  if (pid_ > 0) return;
  const std::string conf = config_path_;
  // O_APPEND keeps the output of earlier runs across restarts.
  const int log_fd = open(log_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log_fd < 0) throw std::runtime_error("cannot open the broker log");
  pid_ = fork();
  if (pid_ == 0) {
    // The child is killed when the test process dies, so no broker outlives the test.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(log_fd, STDOUT_FILENO);
    dup2(log_fd, STDERR_FILENO);
    execlp("mosquitto", "mosquitto", "-c", conf.c_str(), static_cast<char*>(nullptr));
    // Reached only when mosquitto could not be executed.
    _exit(127);
  }
  close(log_fd);
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  const bool up = WaitUntil(
      [&] {
        int status = 0;
        // A broker that has already exited ends the wait at once, with its log in the error.
        if (waitpid(pid_, &status, WNOHANG) == pid_) throw std::runtime_error("mosquitto ended at start:\n" + Log());
        return PortAccepts(jwt_port_) && PortAccepts(certificate_port_) && PortAccepts(plain_port_);
      },
      std::chrono::seconds(10));
  if (!up) throw std::runtime_error("mosquitto did not listen:\n" + Log());
}

void MqttBroker::Stop() {
  if (pid_ <= 0) return;
  // SIGTERM lets mosquitto shut down, and waitpid reaps it; setting pid_ to -1 afterwards makes
  // later Stop, Pause and Resume calls do nothing.
  kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void MqttBroker::Restart(std::chrono::milliseconds gap) {
  Stop();
  // The broker stays down for gap, then comes back on the same ports with the same configuration.
  std::this_thread::sleep_for(gap);
  Start();
}

void MqttBroker::Pause() {
  // SIGSTOP keeps the broker's sockets open while it answers nothing.
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void MqttBroker::Resume() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

std::vector<std::string> MqttBroker::Connects() const {
  std::vector<std::string> lines;
  // Each line is one CONNECT that the plugin logged.
  std::istringstream text(ReadFileText(connects_path_));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

std::string MqttBroker::Log() const { return ReadFileText(log_path_); }

MqttObserver::MqttObserver(int port) {
  mosquitto_lib_init();
  // Uses a clean session and passes this as the userdata of every callback.
  mosq_ = mosquitto_new(nullptr, true, this);
  mosquitto_connect_callback_set(mosq_, OnConnect);
  mosquitto_message_callback_set(mosq_, OnMessage);
  mosquitto_subscribe_callback_set(mosq_, OnSubscribe);
  // Retries the connection one second after each time the broker goes away.
  mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
  if (mosquitto_connect(mosq_, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS)
    throw std::runtime_error("observer cannot connect");
  mosquitto_loop_start(mosq_);
  // Waits for both subscriptions of the first connection.
  if (!WaitSubscribed(1, std::chrono::seconds(10))) throw std::runtime_error("observer did not subscribe");
}

MqttObserver::~MqttObserver() {
  mosquitto_disconnect(mosq_);
  // With false, loop_stop waits for the network thread to end after the disconnect.
  mosquitto_loop_stop(mosq_, false);
  mosquitto_destroy(mosq_);
}

void MqttObserver::OnConnect(mosquitto* mosq, void* self, int rc) {
  if (rc != 0) return;
  // "#" does not match topics that start with '$', so "$iothub/#" is subscribed as well. Both
  // subscriptions are made again after each reconnection.
  mosquitto_subscribe(mosq, nullptr, "#", 1);
  mosquitto_subscribe(mosq, nullptr, "$iothub/#", 1);
  (void)self;
}

void MqttObserver::OnSubscribe(mosquitto*, void* self, int, int, const int*) {
  auto* observer = static_cast<MqttObserver*>(self);
  std::lock_guard lock(observer->mu_);
  // Counts each subscription acknowledgement, two per connection, which WaitSubscribed compares
  // with 2 * connections.
  ++observer->subscriptions_;
  observer->cv_.notify_all();
}

bool MqttObserver::WaitSubscribed(int connections, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [&] { return subscriptions_ >= 2 * connections; });
}

void MqttObserver::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto* observer = static_cast<MqttObserver*>(self);
  std::lock_guard lock(observer->mu_);
  observer->messages_.push_back(
      {message->topic, std::string(static_cast<const char*>(message->payload), message->payloadlen)});
  observer->cv_.notify_all();
}

std::vector<MqttObserver::Message> MqttObserver::Messages() const {
  std::lock_guard lock(mu_);
  // Returns a copy, so callers can read it without holding the lock.
  return messages_;
}

std::vector<MqttObserver::Message> MqttObserver::MessagesOn(const std::string& topic) const {
  std::vector<Message> out;
  for (auto& message : Messages()) {
    if (message.topic == topic) out.push_back(message);
  }
  return out;
}

bool MqttObserver::WaitFor(const std::function<bool(const std::vector<Message>&)>& done,
                           std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // done runs with mu_ held, once when the wait starts and again on each notification.
  return cv_.wait_for(lock, timeout, [&] { return done(messages_); });
}

void MqttObserver::Publish(const std::string& topic, const std::string& payload, bool retain) {
  // Publishes with QoS 1; the result of the call is ignored.
  mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain);
}

}  // namespace tyvo::testing
