// The fixture of the client's broker tests: certificates (made once per test program), the
// node's key folder, a broker with the node's public key, the observer, a LevelDB queue, and
// the client's log lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libs/base/text.h"
#include "libs/clients/logging/logger.h"
#include "libs/clients/mqtt/client.h"
#include "libs/clients/mqtt/testing/jwt_listener_options.h"
#include "libs/clients/secrets/node_secret.h"
#include "libs/storage/leveldb_storage.h"
#include "testing/mqtt_broker/mqtt_broker.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::mqtt {

// A client whose connection task runs in its own thread until the end of the scope.
struct RunningClient {
  // Declared before `task`, so it is built before the thread that reads it through `this` starts.
  std::shared_ptr<Client> client;
  std::thread task;

  // The thread runs Connect until the scope ends. Stop relies on Connect returning once Close is
  // called, since it joins the thread right after.
  explicit RunningClient(std::shared_ptr<Client> c) : client(std::move(c)), task([this] { client->Connect(); }) {}
  ~RunningClient() { Stop(); }
  // A thread that is no longer joinable means the client was already stopped, so a second Stop,
  // including the destructor's after an explicit one, returns an empty Error and does nothing.
  // Otherwise Close's error is kept and returned after the join.
  Error Stop() {
    if (!task.joinable()) return Error();
    Error error = client->Close();
    task.join();
    return error;
  }
  // Both the client's state and its open connection must hold at the same check. The result is
  // whatever WaitUntil reports for that joint condition.
  bool WaitConnected() const {
    return testing::WaitUntil([&] { return client->State() == kConnected && client->IsConnectionOpen(); });
  }
};

class BrokerTest : public ::testing::Test {
 protected:
  // Runs once per test program. Every test in the suite shares the certificates and the
  // SSL_CERT_FILE setting that points at their root, until TearDownTestSuite frees them.
  static void SetUpTestSuite() {
    certificates_folder_ = tyvo::testing::MakeTempFolder("mqtt-certs-");
    certificates_ = new testing::TestCertificates(certificates_folder_);
    // Google trusts the system's roots: here the test root.
    setenv("SSL_CERT_FILE", certificates_->root_pem.c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete certificates_;
    certificates_ = nullptr;
    std::filesystem::remove_all(certificates_folder_);
  }

  // Log capture is installed first so lines written during setup are kept too. The public key file
  // is written here because StartBroker hands its path to the broker, and the queue uses the name
  // of the client's persistent publish queue.
  void SetUp() override {
    folder_ = tyvo::testing::MakeTempFolder("mqtt-client-");
    // A line and its time are appended together under log_mu_, so index i of log_ matches index i
    // of log_times_, which LogTimes relies on.
    logging::LogCore::Standard().SetOutput([this](std::string_view line) {
      std::lock_guard lock(log_mu_);
      log_.emplace_back(line);
      log_times_.push_back(std::chrono::steady_clock::now());
    });
    auto secret = secrets::NewSecreter(folder_ + "/keys");
    ASSERT_TRUE(secret.ok());
    secret_ = *secret;
    ASSERT_TRUE(secret_->GenerateRSASecrets().ok());
    ASSERT_TRUE(secret_->CreateCaCertificate().ok());
    public_key_file_ = folder_ + "/node_public.pem";
    testing::WriteFileText(public_key_file_, secret_->GetPublicSecret().value());
    auto storage = storage::NewLevelDbStorage(folder_ + "/db");
    ASSERT_TRUE(storage.ok());
    storage_ = *storage;
    queue_ = storage_->GetQueue("mqttPublishEventsQueue");
  }

  // The observer goes before the broker it watches. Log output is put back on stderr before the
  // fixture, which the capturing lambda refers to, is destroyed. The queue and storage are
  // released before their folder is removed.
  void TearDown() override {
    observer_.reset();
    broker_.reset();
    logging::LogCore::Standard().SetOutput(
        [](std::string_view line) { fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data()); });
    storage_.reset();
    queue_.reset();
    std::filesystem::remove_all(folder_);
  }

  // Must run before Google or Azure, which read broker_ and its ports. The observer watches the
  // broker's plain port.
  void StartBroker(testing::ServerCertificate server = testing::ServerCertificate::kGood, bool log_packets = false) {
    broker_ = std::make_unique<testing::MqttBroker>(
        *certificates_,
        testing::BrokerConfig{.public_key_file = public_key_file_,
                              .audience = "project",
                              .client_ca_file = secret_->GetX509KeyPair().certificate_file,
                              .server = server,
                              .log_packets = log_packets},
        folder_);
    observer_ = std::make_unique<testing::MqttObserver>(broker_->plain_port());
  }

  std::shared_ptr<GoogleClientOptions> Google() const {
    // The 20 ms publish interval keeps queued entries flowing quickly, and the 1 ms floor lets the
    // interval shrink below it.
    auto options = JwtListenerOptions(*broker_, *secret_, queue_);
    options->PublishInterval = 20ms;
    options->PublishIntervalFloor = 1ms;
    return options;
  }

  std::shared_ptr<AzureClientOptions> Azure() const {
    auto options = std::make_shared<AzureClientOptions>();
    options->DeviceID = "node-1";
    options->RegistryID = "hub";
    options->APIVersion = "2021-04-12";
    options->BrokerURL = Format("ssl://localhost:%d", broker_->certificate_port());
    // The node's own key pair doubles as the client certificate, and StartBroker passes the same
    // certificate file as the broker's client CA.
    const auto [key, certificate] = secret_->GetX509KeyPair();
    options->PrivateKeyFilePath = key;
    options->NodeCAFilePath = certificate;
    options->RootCAFilePath = certificates_->root_pem;
    options->QueueStorage = queue_;
    options->PublishInterval = 20ms;
    options->PublishIntervalFloor = 1ms;
    return options;
  }

  // Short waits and backoffs, so reconnects and retries happen within a test's run time.
  static ClientTimings Fast() {
    ClientTimings timings;
    timings.connect_wait = 5s;
    timings.subscribe_wait = 5s;
    timings.publish_wait = 2s;
    timings.backoff_min = 50ms;
    timings.backoff_max = 400ms;
    timings.reconnect_min = 50ms;
    timings.reconnect_max = 200ms;
    timings.quiesce = 100ms;
    return timings;
  }

  // On failure this records a non-fatal test failure with the error message and returns nullptr,
  // so callers must check the result before use.
  std::shared_ptr<Client> NewClient(std::shared_ptr<const ClientOptions> options, ClientTimings timings = Fast()) {
    auto client = NewMQTTClient(std::move(options), timings);
    EXPECT_TRUE(client.ok()) << client.error().message();
    return client.ok() ? *client : nullptr;
  }

  std::vector<std::string> Log() {
    std::lock_guard lock(log_mu_);
    return log_;
  }
  // When each line with `text` was written.
  std::vector<std::chrono::steady_clock::time_point> LogTimes(const std::string& text) {
    std::lock_guard lock(log_mu_);
    std::vector<std::chrono::steady_clock::time_point> times;
    for (std::size_t i = 0; i < log_.size(); ++i) {
      if (log_[i].find(text) != std::string::npos) times.push_back(log_times_[i]);
    }
    return times;
  }
  // A line counts once however many times `text` appears in it.
  int LogCount(const std::string& text) {
    int count = 0;
    for (const auto& line : Log()) count += line.find(text) != std::string::npos;
    return count;
  }
  bool WaitLog(const std::string& text, int count = 1) {
    return testing::WaitUntil([&] { return LogCount(text) >= count; });
  }

  // The newest queue record's payload. Returns nullopt when the peek fails or the queue is empty.
  std::optional<std::string> Newest() {
    auto record = queue_->PeekLastWithId();
    if (!record.ok() || !*record) return std::nullopt;
    return DecodeQueueEntry((*record)->value).value().Data;
  }

  // Static inline members are shared by the whole suite and need no definition outside the class.
  static inline std::string certificates_folder_;
  static inline testing::TestCertificates* certificates_ = nullptr;

  std::string folder_;
  std::string public_key_file_;
  std::shared_ptr<secrets::NodeSecret> secret_;
  std::shared_ptr<storage::Storage> storage_;
  std::shared_ptr<storage::Queue> queue_;
  std::unique_ptr<testing::MqttBroker> broker_;
  std::unique_ptr<testing::MqttObserver> observer_;
  std::mutex log_mu_;
  std::vector<std::string> log_;
  std::vector<std::chrono::steady_clock::time_point> log_times_;
};

}  // namespace tyvo::mqtt
