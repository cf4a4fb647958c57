/*
 * Serves the installation HTTP API. Register adds a ping route and a token-guarded group whose
 * middleware puts a per-request logger, the storage and two option values into the context. A
 * configuration is posted and stored as JSON text, and read back with a node id filled in. The
 * commit handler applies it: it rewrites the node config, updates Wi-Fi or cellular credentials,
 * then turns the hotspot off on a background thread. That thread lives in hotspot_task_ under
 * task_mu_, and the next commit or the destructor joins it.
 */
#include "installation-service/api/api.h"

#include <strings.h>

#include "installation-service/api/network.h"
#include "installation-service/api/node_config.h"
#include "installation-service/api/stored_config.h"
#include "installation-service/kit/log.h"
#include "installation-service/kit/middlewares.h"
#include "libs/base/text.h"
#include "libs/clients/secrets/node_secret.h"
#include "libs/json_fields/write.h"

namespace tyvo::installation {

namespace {

constexpr char kStorageKey[] = "storage";
constexpr char kAppVersionKey[] = "APP_VERSION";
constexpr char kPathsPrefixKey[] = "PATHS_PREFIX";

using kit::Context;
using kit::Handler;

}  // namespace

void AbortWithError(Context& context, const Error& error, std::string_view message) {
  kit::RequestLogger(context).Error("%s: %v", message, error);
  context.AddError(error);
  context.AbortWithStatus(500);
}

Api::Api(std::shared_ptr<storage::Storage> store, ApiOptions options)
    : store_(std::move(store)), options_(std::move(options)), tools_(options_.tool_timeout) {}

Api::~Api() { JoinBackgroundTasks(); }

void Api::JoinBackgroundTasks() {
  // Holding task_mu_ while joining keeps a commit from replacing hotspot_task_ during the join.
  std::lock_guard lock(task_mu_);
  if (hotspot_task_.joinable()) hotspot_task_.join();
}

void Api::Register(kit::Engine& engine) {
  kit::UsePing(engine);
  // The group's handlers list the context middleware first and the token check against
  // options_.token second. Ping is registered outside the group.
  kit::RouteGroup group = engine.Group("/", {ContextMiddleware(), kit::HeaderFieldAuth(kTokenHeader, options_.token)});
  group.POST("config",
             {kit::RequestWrapper("config"), kit::ValidateRequest<Config>(), [this](Context& c) { PostConfig(c); }});
  group.GET("publickey", {kit::RequestWrapper("publickey"), [this](Context& c) { GetPublicKey(c); }});
  group.POST("commit", {kit::RequestWrapper("commit"), [this](Context& c) { PostApplyConfig(c); }});
  group.GET("config", {kit::RequestWrapper("get_config"), [this](Context& c) { GetConfig(c); }});
  group.GET("version", {kit::RequestWrapper("get_version"), [this](Context& c) { GetNodeVersion(c); }});
}

Handler Api::ContextMiddleware() {
  return [this](Context& context) {
    context.Set(kit::kLoggerKey, logging::Logger().WithField("RID", kit::GenerateUID(4)));
    // GetNodeVersion and the commit handlers read these values back with context.Get. A route
    // outside this group would find none of them.
    context.Set(kStorageKey, store_);
    context.Set(kAppVersionKey, options_.app_version);
    context.Set(kPathsPrefixKey, options_.paths_prefix);
  };
}

void Api::PostConfig(Context& context) {
  // The Config comes from the value under kRequestInputKey. A missing entry or a null pointer
  // answers 500.
  const auto* config = context.Get<std::shared_ptr<const Config>>(kit::kRequestInputKey);
  if (config == nullptr || *config == nullptr) {
    AbortWithError(context, Error("no validated configuration"), "error marshalling configuration to JSON");
    return;
  }
  // Stored as the JSON text of Encode, which is the record the commit handler later parses back
  // with Config::Decode.
  std::string text = json::Text((*config)->Encode());
  if (Error error = store_->Put(kConfigBucket, kConfigKey, text); !error.ok()) {
    AbortWithError(context, error, "error storing configuration");
    return;
  }
  kit::RequestLogger(context).Info("successfully stored configuration: %+v", (*config)->String());
  context.Status(200);
}

void Api::GetConfig(Context& context) {
  Result<Config> config = GetInstallConfigFromStorage(*store_);
  if (!config.ok()) {
    AbortWithError(context, config.error(), "error reading the stored configuration");
    return;
  }
  // An empty NodeId is filled from the tyvo_id tool's output with trailing newlines removed.
  if (config->NodeId.empty()) {
    Result<std::string> id = tools_.Run({"tyvo_id"});
    if (!id.ok()) {
      AbortWithError(context, id.error(), "cant read node id");
      return;
    }
    while (!id->empty() && id->back() == '\n') id->pop_back();
    config->NodeId = *id;
  }
  // The filled-in id and default Endpoints go only into the answer. The stored record is
  // unchanged.
  if (!config->Endpoints) config->Endpoints.emplace();
  context.JSON(200, config->Encode());
}

void Api::GetPublicKey(Context& context) {
  std::string folder = options_.key_folder;
  // Starts as an error and is overwritten inside the locked block. The early returns there answer
  // before it is read.
  Result<std::string> key = Error("no key");
  {
    // Without it, concurrent first requests each make and hand out a key of their own.
    std::lock_guard lock(key_mu_);
    auto secret = secrets::NewSecreter(folder);
    if (!secret.ok()) {
      AbortWithError(context, secret.error(), "cant instantiate secreter");
      return;
    }
    if (Error error = (*secret)->GenerateRSASecrets(); !error.ok()) {
      AbortWithError(context, error, "cant generate keys");
      return;
    }
    key = (*secret)->GetPublicSecret();
  }
  if (!key.ok()) {
    AbortWithError(context, key.error(), "cant get public key");
    return;
  }
  context.JSON(200, Json{{"publicKey", *key}});
}

void Api::GetNodeVersion(Context& context) {
  const std::string* version = context.Get<std::string>(kAppVersionKey);
  // An empty value and the literal "undefined" are both treated as having no version.
  if (version == nullptr || version->empty() || *version == "undefined") {
    Error error("couldn't get version from app version");
    AbortWithError(context, error, error.message());
    return;
  }
  context.JSON(200, Json{{"version", *version}});
}

Error Api::UpdateConnectionCredentials(Context& context) {
  Result<Config> config = GetInstallConfigFromStorage(*store_);
  if (!config.ok()) return config.error();
  const std::string* prefix = context.Get<std::string>(kPathsPrefixKey);
  if (prefix == nullptr) return Error("can't update connection credentials, because PATHS_PREFIX is nil");
  // The mode is compared ignoring case. Any other mode, empty included, changes no credentials and
  // succeeds.
  if (::strcasecmp(config->ConnectionMode.c_str(), "wifi") == 0) return UpdateWifiCredentials(*config, *prefix, tools_);
  if (::strcasecmp(config->ConnectionMode.c_str(), "cellular") == 0) return ActivateCellular(*config, tools_);
  return Error();
}

void Api::PostApplyConfig(Context& context) {
  // Held for the whole handler, so a second commit waits until this one has applied its
  // configuration and started the hotspot task.
  std::lock_guard commit(commit_mu_);
  logging::Logger log = kit::RequestLogger(context);
  Result<std::string> record = store_->Get(kConfigBucket, kConfigKey);
  if (!record.ok()) {
    // A missing record means nothing was posted yet, so the answer is 204 rather than an error.
    if (storage::IsNotFound(record.error())) {
      log.Info("no configuration to apply");
      context.Status(204);
    } else {
      AbortWithError(context, record.error(), "error retrieving configuration");
    }
    return;
  }
  // Decoded here to reject a broken record and to log it. UpdateNodeConfig is handed the store,
  // not this decoded value.
  Result<Json> json = kit::ParseBody(*record);
  Result<Config> config = json.ok() ? Config::Decode(*json) : Result<Config>(json.error());
  if (!config.ok()) {
    AbortWithError(context, config.error(), "error unmarshal configuration json");
    return;
  }
  log.Info("applying configuration: %+v", config->String());
  const std::string* prefix = context.Get<std::string>(kPathsPrefixKey);
  // A missing prefix is passed as an empty string here, whereas UpdateConnectionCredentials fails
  // on it.
  if (Error error = UpdateNodeConfig(*store_, prefix == nullptr ? "" : *prefix, log); !error.ok()) {
    AbortWithError(context, error, "error writing the toml config file");
    return;
  }
  log.Info("update connection credentials...");
  if (Error error = UpdateConnectionCredentials(context); !error.ok()) {
    AbortWithError(context, error, "error updating connection creds");
    return;
  }
  // The hotspot carries the installer's connection: it goes off after the answer.
  std::lock_guard lock(task_mu_);
  // A hotspot task from an earlier commit is joined first, because assigning to a joinable
  // std::thread calls std::terminate.
  if (hotspot_task_.joinable()) hotspot_task_.join();
  // The thread copies the logger and the prefix but reaches tools_ through `this`. The destructor
  // keeps that valid by joining the thread.
  hotspot_task_ = std::thread([this, log, prefix = options_.paths_prefix] {
    log.Info("disable hotspot...");
    if (Error error = ToggleHotspot(log, prefix, "off", tools_); !error.ok()) {
      log.Error("%s: %v", "error disabling hotspot", error);
    } else {
      log.Info("apply configuration done.");
    }
  });
  context.Status(200);
}

}  // namespace tyvo::installation
