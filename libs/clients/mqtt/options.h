// The broker options: everything that differs between Google Cloud IoT Core and Azure IoT Hub
// (client id, user name, password, topics, TLS) behind one interface.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "libs/base/duration.h"
#include "libs/base/error.h"
#include "libs/clients/secrets/jwt.h"
#include "libs/storage/storage.h"

namespace tyvo::mqtt {

using namespace std::chrono_literals;

// Called with the final topic after each confirmed publish.
using PublishSuccessCallback = std::function<void(const std::string& topic)>;

// The TLS set-up of a connection. The broker's certificate is always verified, and its name
// checked against the broker's host.
struct TlsSettings {
  // PEM certificates trusted as anchors, each on its own (no chain to a self-signed root is
  // needed). Empty: the system's roots.
  std::string root_pem;
  // The node's client certificate and key files (PEM); empty: no client certificate.
  std::string certificate_file;
  std::string key_file;
};

class ClientOptions {
 public:
  virtual ~ClientOptions() = default;

  virtual std::string GetBasePublishTopic() const = 0;
  virtual std::string GetBaseSubscribeTopic() const = 0;
  // "ssl://host:port" (also "tls://" and "mqtts://").
  virtual std::string GetBrokerURL() const = 0;
  virtual std::string GetClientID() const = 0;
  virtual PublishSuccessCallback GetOnPublishSuccessCB() const = 0;
  // Made afresh at every call.
  virtual Result<std::string> GetPassword() const = 0;
  virtual Duration GetPublishInterval() const = 0;
  virtual std::shared_ptr<storage::Queue> GetQueueStorage() const = 0;
  // None: the system's roots, no client certificate.
  virtual Result<std::optional<TlsSettings>> GetTlsConfig() const = 0;
  virtual std::string GetUserName() const = 0;
  virtual std::string ParseTopic(std::string_view base, std::string_view topic) const = 0;
};

// Below `floor` (1 s unless a test lowers it) the publish interval is 2 s.
Duration FlooredPublishInterval(Duration interval, Duration floor);

class GoogleClientOptions final : public ClientOptions {
 public:
  std::string DeviceID;  // the node id
  std::string RegistryID;
  std::string ProjectID;
  std::string ProjectLocation;
  std::string BrokerURL;
  std::shared_ptr<storage::Queue> QueueStorage;
  secrets::JWTSigner JWTSigner;
  Duration PublishInterval{};
  PublishSuccessCallback OnPublishSuccessCB;
  Duration PublishIntervalFloor = 1s;

  std::string GetBasePublishTopic() const override;
  std::string GetBaseSubscribeTopic() const override;
  std::string GetBrokerURL() const override { return BrokerURL; }
  std::string GetClientID() const override;
  PublishSuccessCallback GetOnPublishSuccessCB() const override { return OnPublishSuccessCB; }
  // An RS256 JWT with exactly aud = ProjectID, iat = now, exp = now + 24 h.
  Result<std::string> GetPassword() const override;
  Duration GetPublishInterval() const override { return FlooredPublishInterval(PublishInterval, PublishIntervalFloor); }
  std::shared_ptr<storage::Queue> GetQueueStorage() const override { return QueueStorage; }
  Result<std::optional<TlsSettings>> GetTlsConfig() const override { return std::optional<TlsSettings>(); }
  std::string GetUserName() const override { return "unused"; }
  std::string ParseTopic(std::string_view base, std::string_view topic) const override;
};

class AzureClientOptions final : public ClientOptions {
 public:
  std::string DeviceID;    // the node id
  std::string RegistryID;  // the IoT hub name
  std::string BrokerURL;
  std::string APIVersion;
  std::string PrivateKeyFilePath;  // nodeCertKey.pem
  std::string NodeCAFilePath;      // nodeCert.pem
  std::shared_ptr<storage::Queue> QueueStorage;
  Duration PublishInterval{};
  PublishSuccessCallback OnPublishSuccessCB;
  // A PEM file of the roots to trust; empty: the built-in roots.
  std::string RootCAFilePath;
  Duration PublishIntervalFloor = 1s;

  std::string GetBasePublishTopic() const override;
  std::string GetBaseSubscribeTopic() const override { return "$iothub/twin"; }
  std::string GetBrokerURL() const override { return BrokerURL; }
  std::string GetClientID() const override { return DeviceID; }
  PublishSuccessCallback GetOnPublishSuccessCB() const override { return OnPublishSuccessCB; }
  Result<std::string> GetPassword() const override { return std::string(); }
  Duration GetPublishInterval() const override { return FlooredPublishInterval(PublishInterval, PublishIntervalFloor); }
  std::shared_ptr<storage::Queue> GetQueueStorage() const override { return QueueStorage; }
  // The roots and the client certificate, each checked here: a root file that does not parse
  // gives "tls: unable to append certificates"; a missing or mismatched pair its own error.
  Result<std::optional<TlsSettings>> GetTlsConfig() const override;
  std::string GetUserName() const override;
  std::string ParseTopic(std::string_view base, std::string_view topic) const override;
};

// The built-in Azure roots: DigiCert Global Root G2 and Microsoft RSA Root Certificate
// Authority 2017.
std::string_view BuiltInAzureRoots();

}  // namespace tyvo::mqtt
