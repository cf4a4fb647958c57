/*
 * Builds the agent's service bundle from the clients key space of the configuration. The pubsub
 * bus is made at construction; Init then builds, in order, the dispatcher client, storage, OTA
 * client, event tracker and secrets. Init stops at the first error and returns it, leaving the
 * later services unset. The accessors return what Init built, and Close closes only the bus.
 */
#include "agent/clients/clients.h"

#include "agent/config/clients_keys.h"
#include "libs/base/text.h"
#include "libs/clients/logging/logger.h"
#include "libs/storage/migration.h"

namespace tyvo::clients {

namespace {

struct Endpoint {
  std::string url;
  std::string token;
};

// A service's URL and token, both required and not empty; else the error `format` filled with
// the text of the first one missing.
Result<Endpoint> RequiredEndpoint(const config::StringVar& url, const config::StringVar& token, const char* format,
                                  const char* url_missing, const char* token_missing) {
  // Both values are read first, but the URL is checked first. When both are empty, the error names
  // the URL, e.g. "unable to start ota client: ota url is missing".
  Endpoint endpoint{url.Get(), token.Get()};
  if (endpoint.url.empty()) return Error(Format(format, url_missing));
  if (endpoint.token.empty()) return Error(Format(format, token_missing));
  return endpoint;
}

class ServicesBundle final : public Clients {
 public:
  // The member order (clientsKeySpace_ before vars_) matters: vars_ declares its keys on
  // clientsKeySpace_, so that member must be initialized first.
  ServicesBundle(const config::Config& root, std::string node_id)
      : pubsub_(pubsub::New()),
        nodeID_(std::move(node_id)),
        clientsKeySpace_(root.WithKeySuffix("clients")),
        configRoot_(root),
        vars_(config::DeclareClientsKeys(clientsKeySpace_)),
        log_(logging::NewContextLogger("config_manager")) {}

  // Closes only the bus; nothing that Init built is closed here.
  Error Close() override {
    if (Error err = pubsub_->Close(); !err.ok()) {
      return Error(Format("%s;Failed closing pubsub with error %s", "", err.message()));
    }
    return Error();
  }

  config::Config ConfigRoot() const override { return configRoot_; }

  Error Init() override {
    // The order decides which error is reported: a missing dispatcher URL is returned before
    // storage is opened.
    if (Error err = InitDispatcher(); !err.ok()) return err;
    if (Error err = InitStorage(); !err.ok()) return err;
    if (Error err = InitOta(); !err.ok()) return err;
    if (Error err = InitTracker(); !err.ok()) return err;
    return InitSecrets();
  }

  std::shared_ptr<dispatcher::Client> IotDispatcher() const override { return iotDispatcherClient_; }
  std::shared_ptr<pubsub::Pubsub> Pubsub() const override { return pubsub_; }
  std::shared_ptr<secrets::NodeSecret> Secreter() const override { return secreter_; }
  std::shared_ptr<storage::Storage> Storage() const override { return storage_; }
  tracking::IotEventClient TrackerClient() const override { return trackerClient_; }
  ota::IotOTAClient UpdateClient() const override { return otaUpdateClient_; }

 private:
  Error InitDispatcher() {
    Result<Endpoint> endpoint =
        RequiredEndpoint(vars_.iot_dispatcher_url, vars_.iot_dispatcher_token,
                         "unable to start iot dispatcher client: %s", "url is missing", "token is missing");
    // Returns before any client is made, so iotDispatcherClient_ stays empty on failure.
    if (!endpoint.ok()) return endpoint.error();
    iotDispatcherClient_ =
        std::make_shared<dispatcher::IotDispatcherClient>(endpoint->url, endpoint->token, UploadTimeout());
    return Error();
  }

  // An upload time-out of 0 or less would let one upload hang for ever: it reads as the default.
  Duration UploadTimeout() const {
    const Duration timeout = vars_.iot_dispatcher_upload_timeout.Get();
    // For example, 0s or -5s logs a warning and returns kDefaultUploadTimeout, while 30s is
    // returned as is.
    if (timeout > Duration::zero()) return timeout;
    log_.Warning("clients.iot_dispatcher.upload_timeout of %v leaves no time limit, using %v", timeout,
                 Duration(config::kDefaultUploadTimeout));
    return config::kDefaultUploadTimeout;
  }

  Error InitStorage() {
    Result<std::shared_ptr<storage::Storage>> opened =
        storage::OpenStorageWithMigration(vars_.bolt_path.Get(), vars_.levigo_path.Get(), log_);
    if (!opened.ok()) return opened.error();
    storage_ = *opened;
    return Error();
  }

  Error InitOta() {
    Result<Endpoint> endpoint = RequiredEndpoint(vars_.ota_url, vars_.ota_token, "unable to start ota client: %s",
                                                 "ota url is missing", "ota token is missing");
    if (!endpoint.ok()) return endpoint.error();
    // An unset channel falls back to "stable"; a channel that is set is used as given, even if
    // empty.
    auto [channel, has_channel] = vars_.ota_distribution_channel.GetE();
    otaUpdateClient_ = ota::IotOTAClient(endpoint->url, endpoint->token, has_channel ? channel : "stable");
    return Error();
  }

  Error InitTracker() {
    Result<Endpoint> endpoint =
        RequiredEndpoint(vars_.tracking_url, vars_.tracking_token, "unable to start event tracking: %s",
                         "tracking server url is missing", "tracking auth token is missing");
    if (!endpoint.ok()) return endpoint.error();
    trackerClient_ = tracking::IotEventClient(endpoint->url, endpoint->token);
    return Error();
  }

  Error InitSecrets() {
    Result<std::shared_ptr<secrets::NodeSecret>> opened = secrets::NewSecreter(vars_.keys_path.Get());
    if (!opened.ok()) return opened.error();
    secreter_ = *opened;
    return Error();
  }

  // Each of these stays empty until Init reaches its step.
  std::shared_ptr<dispatcher::Client> iotDispatcherClient_;
  ota::IotOTAClient otaUpdateClient_;
  tracking::IotEventClient trackerClient_;
  std::shared_ptr<storage::Storage> storage_;
  std::shared_ptr<pubsub::Pubsub> pubsub_;
  std::shared_ptr<secrets::NodeSecret> secreter_;
  std::string nodeID_;
  config::Config clientsKeySpace_;
  config::Config configRoot_;
  config::ClientsVars vars_;
  logging::Logger log_;
};

}  // namespace

// Only constructs the bundle. Until Init succeeds, IotDispatcher, Storage and Secreter return
// empty pointers; only Pubsub and ConfigRoot are ready at once.
std::unique_ptr<Clients> New(const config::Config& root, std::string node_id) {
  return std::make_unique<ServicesBundle>(root, std::move(node_id));
}

}  // namespace tyvo::clients
