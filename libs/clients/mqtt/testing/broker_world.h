// The world of the MQTT benchmarks: test certificates, a node key and a TLS broker that checks
// the node's JWT, in a temporary folder of their own, and the options of a Google client that
// publishes to that broker.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "libs/clients/logging/logger.h"
#include "libs/clients/mqtt/client.h"
#include "libs/clients/mqtt/testing/jwt_listener_options.h"
#include "libs/clients/secrets/node_secret.h"
#include "testing/mqtt_broker/mqtt_broker.h"
#include "testing/temp_folder/temp_folder.h"

namespace tyvo::mqtt {

struct BrokerWorld {
  std::string folder;
  std::unique_ptr<testing::TestCertificates> certificates;
  std::shared_ptr<secrets::NodeSecret> secret;
  std::unique_ptr<testing::MqttBroker> broker;

  // Google clients trust the system's roots: SSL_CERT_FILE points them at the test root.
  explicit BrokerWorld(std::string_view folder_prefix) {
    folder = tyvo::testing::MakeTempFolder(folder_prefix);
    certificates = std::make_unique<testing::TestCertificates>(folder);
    setenv("SSL_CERT_FILE", certificates->root_pem.c_str(), 1);
    secret = *secrets::NewSecreter(folder + "/keys");
    if (!secret->GenerateRSASecrets().ok()) throw std::runtime_error("no key");
    testing::WriteFileText(folder + "/public.pem", secret->GetPublicSecret().value());
    broker = std::make_unique<testing::MqttBroker>(
        *certificates, testing::BrokerConfig{.public_key_file = folder + "/public.pem", .audience = "project"}, folder);
    logging::LogCore::Standard().SetLevel(logging::Level::kWarning);
  }
  ~BrokerWorld() {
    broker.reset();
    std::filesystem::remove_all(folder);
  }
  BrokerWorld(const BrokerWorld&) = delete;
  BrokerWorld& operator=(const BrokerWorld&) = delete;

  // A client of the broker's JWT listener that publishes from `queue` every `interval`.
  std::shared_ptr<GoogleClientOptions> Options(std::shared_ptr<storage::Queue> queue, Duration interval) const {
    auto options = JwtListenerOptions(*broker, *secret, std::move(queue));
    options->PublishInterval = interval;
    options->PublishIntervalFloor = Duration(0);
    return options;
  }
};

}  // namespace tyvo::mqtt
