/*
 * Applies remote configuration to the agent's TOML file. Documents come from broker messages on
 * the node events topic, filtered by a receiver thread, and from the cloud configuration service,
 * fetched by a fetch thread that a cron job or Start wakes. Both kinds meet in one bounded inbox
 * that a single poller thread drains in order. For each message the poller checks the version,
 * backs up and re-reads the file, runs the configurators, then writes the new version key and
 * moves the file into place. mu_ guards closing_, the inbox and the fetch flags, and
 * InitConfiguration must run before Start.
 */
#include "agent/components/configurator/runner/runner.h"

#include <chrono>

#include "agent/config/build_settings.h"
#include "agent/config/shared_defaults.h"
#include "agent/pubsub/metric_message.h"
#include "agent/utils/random.h"
#include "libs/base/text.h"

namespace tyvo::configurator {

namespace {

using pubsub::message_type::kCloudConfigurationData;
using pubsub::message_type::kConfigurationData;

// A document whose configApiVersion differs from this is skipped without touching the file.
constexpr std::int32_t kSupportedConfigApiVersion = 0;
// The applied document version is read from this key at init and written under it on every commit.
constexpr char kConfigVersionKey[] = "config.version";
// Same for the cloud configuration version, which is tracked apart from the document version.
constexpr char kCloudConfigVersionKey[] = "config.cloud_config.version";
// Documents that arrive faster than they are applied wait here; beyond this the oldest go.
constexpr std::size_t kInboxLimit = 64;

// duration_cast truncates, so fractions of a second are dropped from the JWT expiry.
std::int64_t UnixSeconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

}  // namespace

ConfiguratorRunner::ConfiguratorRunner(std::function<std::string()> node_id,
                                       std::vector<std::unique_ptr<Configurator>> sections,
                                       std::unique_ptr<Configurator> cloud_section, RunnerOptions options)
    : node_id_(std::move(node_id)),
      configurators_(std::move(sections)),
      cloud_configurator_(std::move(cloud_section)),
      options_(std::move(options)),
      log_(logging::NewContextLogger("iot_configurator")),
      kill_(std::make_shared<application::KillQueue>()) {}

// Close stops the other threads, but may leave the fetcher inside a service request. Joining here
// waits for that request to return.
ConfiguratorRunner::~ConfiguratorRunner() {
  Close();
  if (fetcher_.joinable()) fetcher_.join();
}

void ConfiguratorRunner::InitConfiguration(const config::Config& root) {
  // GetE yields the value together with whether it was set at all.
  auto [path, set] = root.V("config.toml").Usage("toml configuration file path").String().GetE();
  if (!set) {
    // Kept rather than raised, and Start returns it before creating any thread.
    init_error_ = Error("Not toml configuration file path was provided");
    return;
  }
  // This one path is used for backups, every re-read, the written copy and the restore.
  toml_conf_used_path_ = path;
  // Read as TOML whatever the file's name ends with, as the configuration manager reads it. It
  // is read again for every document applied.
  if (Result<tomledit::Document> file = tomledit::Document::ReadFile(path); !file.ok()) {
    init_error_ = file.error();
    return;
  }

  // A document is applied only when its version is above this, so a fresh file defaulting to
  // kConfigVersion ignores versions at or below it.
  current_config_version_ = root.V(kConfigVersionKey)
                                .Default(config::defaults::kConfigVersion)
                                .Usage("applied configuration version")
                                .Int64()
                                .Get();
  current_cloud_config_version_ = root.V(kCloudConfigVersionKey)
                                      .Default(std::int64_t{0})
                                      .Usage("applied cloud configuration version")
                                      .Int64()
                                      .Get();
  config::Config iot_config = root.WithKeySuffix("clients.iot_config");
  cloud_config_polling_toggle_ =
      iot_config.V("cloud_configurator_toggle").Default(true).Usage("cloud configuration polling").Bool().Get();
  cloud_config_polling_interval_ = iot_config.V("cloud_configurator_interval")
                                       .Default(300)
                                       .Usage("cloud configuration polling interval in seconds")
                                       .Int()
                                       .Get();
  cloud_config_randomization_ = iot_config.V("cloud_configurator_randomization")
                                    .Default(60)
                                    .Usage("cloud configuration polling randomization in seconds")
                                    .Int()
                                    .Get();
  conf_backup_folder_path_ =
      root.V("backup.path").Default("/data/sarn_node/backups").Usage("configuration backups folder").String();
  iot_service_url_ = root.V("clients.iot_service.url")
                         .Default(std::string(config::build::kCloudConfigUrl))
                         .Usage("cloud configuration service url")
                         .String();

  // options_.second is the length of one configured second. With a real second the spec is plain
  // seconds, e.g. "@every 300s" with the defaults; otherwise the interval is scaled by that unit
  // before formatting.
  std::string every = options_.second == std::chrono::seconds(1)
                          ? Format("@every %vs", cloud_config_polling_interval_)
                          : Format("@every %v", cloud_config_polling_interval_ * options_.second);
  // The job only raises a flag for the fetch thread, so the cron thread never waits on the
  // network.
  auto added = cron_.Add(every, [this] { RequestFetch(); });
  // Only logged: the runner still starts and still fetches once from Start.
  if (!added.ok()) log_.Warning("faild to add configRunner cronjob: %v", added.error());
}

Error ConfiguratorRunner::Start(clients::Clients& services) {
  if (!init_error_.ok()) return init_error_;
  pubsub_ = services.Pubsub();
  secreter_ = services.Secreter();
  if (!secreter_) return Error("configuratorRunner: no secreter provided");
  jwt_signer_ = secreter_->GetJWTSigner();
  // node_id_ is called here and again for every JWT, so the id is taken when needed rather than at
  // construction.
  cloud_config_client_ = std::make_unique<cloudconfig::IotCloudConfigClient>(iot_service_url_.Get(), node_id_());

  // The queue holds as many messages as the inbox.
  notifications_ = std::make_shared<pubsub::MessageQueue>(kInboxLimit);
  poller_ = std::thread([this] { ConfigurationsPolling(); });
  receiver_ = std::thread([this] { ReceiveNotifications(); });
  fetcher_ = std::thread([this] { FetchLoop(); });
  if (cloud_config_polling_toggle_) cron_.Start();
  // Subscribing comes after the threads start, so on a subscribe error the threads are already
  // running and Close still has to stop them.
  Error subscribed = pubsub_->Subscribe(pubsub::TopicNodeEvents, notifications_);
  // One fetch happens at start even when the polling toggle leaves the cron stopped.
  RequestFetch();
  return subscribed;
}

Error ConfiguratorRunner::Close() {
  bool requesting;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
    // Read under the same lock the fetch thread sets it under, so the decision to join below
    // matches the fetch thread's state.
    requesting = requesting_;
  }
  // Wakes the poller and every fetch-side wait, including the jitter wait in RandomWait, which all
  // check closing_.
  inbox_ready_.notify_all();
  fetch_wake_.notify_all();
  // A kill waiting for the application ends here; Close never waits for it.
  kill_->Close();
  cron_.Stop();  // its jobs only ask the fetch task for a fetch
  // Closing the queue makes Receive return empty, ending the receiver loop so the join below
  // returns.
  if (notifications_) notifications_->Close();
  if (receiver_.joinable()) receiver_.join();
  if (poller_.joinable()) poller_.join();
  // The fetch task sees the close before its next request; one waiting for the configuration
  // service is left to the destructor.
  if (!requesting && fetcher_.joinable()) fetcher_.join();
  return Error();
}

void ConfiguratorRunner::ReceiveNotifications() {
  // The loop ends when Receive yields no value, which happens after the queue is closed.
  while (std::optional<pubsub::MessagePtr> message = notifications_->Receive()) {
    if (!*message) continue;
    pubsub::MessageType type = (*message)->Type();
    if (type == kConfigurationData || type == kCloudConfigurationData) Deliver(std::move(*message));
  }
}

// Called from the receiver and fetch threads. At kInboxLimit waiting messages, the oldest is
// dropped so newer documents still get in.
void ConfiguratorRunner::Deliver(pubsub::MessagePtr message) {
  {
    std::lock_guard lock(mu_);
    // After close, messages are discarded rather than queued.
    if (closing_) return;
    if (inbox_.size() >= kInboxLimit) {
      log_.Warning("too many configuration messages waiting, dropping the oldest: %s", inbox_.front()->String());
      inbox_.pop_front();
    }
    inbox_.push_back(std::move(message));
  }
  inbox_ready_.notify_one();
}

void ConfiguratorRunner::ConfigurationsPolling() {
  while (true) {
    pubsub::MessagePtr message;
    {
      std::unique_lock lock(mu_);
      inbox_ready_.wait(lock, [this] { return closing_ || !inbox_.empty(); });
      // closing_ is checked before the inbox, so messages still waiting at close are never
      // applied.
      if (closing_) return;
      message = std::move(inbox_.front());
      inbox_.pop_front();
    }
    // The type selects the class to cast to. A message with type kConfigurationData that is not a
    // ConfigurationData is dropped without a log.
    if (message->Type() == kConfigurationData) {
      if (const auto* data = dynamic_cast<const models::ConfigurationData*>(message.get())) {
        ApplyConfiguration(message, *data);
      }
    } else if (const auto* data = dynamic_cast<const models::CloudConfigurationData*>(message.get())) {
      ApplyCloudConfiguration(message, *data);
    } else {
      log_.Info("skipping cloud configuration change: empty cloud configuration arrived");
    }
  }
}

// A configurator failure or a failed backup, read or commit leaves current_config_version_
// unchanged, so a later copy of the same version is tried again.
void ConfiguratorRunner::ApplyConfiguration(const pubsub::MessagePtr& message, const models::ConfigurationData& data) {
  if (data.ConfigAPIVersion != kSupportedConfigApiVersion) {
    log_.Info("skipping configuration change due to unsupported config api version, [supported=%v] [remote=%v]",
              kSupportedConfigApiVersion, data.ConfigAPIVersion);
    return;
  }
  // Equal versions are skipped too: with current 7, an incoming 7 does nothing and an 8 is
  // applied.
  if (data.ConfigVersion <= current_config_version_) {
    log_.Info("skipping configuration change due to older (or equal) config version, [current=%v] [incoming=%v]",
              current_config_version_, data.ConfigVersion);
    return;
  }
  Result<tomledit::Document> file = BackUpAndRead(data.ConfigVersion, kConfigurationData);
  if (!file.ok()) return;
  // The context points into file, which lives until this method returns, so configurators edit the
  // in-memory document directly.
  Context context(message, &*file);
  // Configurators run in vector order, and the first error stops the rest. None of their edits
  // reach disk because the commit below is skipped.
  for (const auto& section : configurators_) {
    std::string name = section->Name();
    log_.Info("START running configurator %s", name);
    if (Error error = section->Run(context); !error.ok()) {
      context.SetError(error);
      log_.Info("FAILED running configurator %s", name);
      break;
    }
    log_.Info("DONE running configurator %s", name);
  }
  if (!context.error().ok()) {
    log_.Error("Failed running configurator with error %s", context.error());
    return;
  }
  if (!Commit(std::move(file).value(), kConfigVersionKey, data.ConfigVersion, kConfigurationData)) return;
  // Logged before the assignment, so it shows the old version then the new one.
  log_.Info("Configuration is done from version %v to version %v", current_config_version_, data.ConfigVersion);
  current_config_version_ = data.ConfigVersion;
  // The restart is asked for only after the new file is in place, so the restarted agent reads it.
  if (context.ShouldAppRestart()) Kill();
}

void ConfiguratorRunner::ApplyCloudConfiguration(const pubsub::MessagePtr& message,
                                                 const models::CloudConfigurationData& data) {
  // A failed or empty service answer arrives with CloudConfig unset and ends here.
  if (!data.CloudConfig) {
    log_.Info("skipping cloud configuration change: empty cloud configuration arrived");
    return;
  }
  std::int64_t version = data.CloudConfig->Version;
  if (version <= current_cloud_config_version_) {
    log_.Info("skipping cloud configuration change due to older (or equal) config version, [current=%v] [incoming=%v]",
              current_cloud_config_version_, version);
    return;
  }
  Result<tomledit::Document> file = BackUpAndRead(version, kCloudConfigurationData);
  if (!file.ok()) return;
  Context context(message, &*file);
  std::string name = cloud_configurator_->Name();
  log_.Info("START running configurator %s", name);
  if (Error error = cloud_configurator_->Run(context); !error.ok()) {
    context.SetError(error);
    log_.Info("FAILED running configurator %s", name);
    // The file is left untouched because nothing is committed.
    return;
  }
  log_.Info("DONE running configurator %s", name);
  // This also catches an error the configurator recorded in the context while returning success.
  if (!context.error().ok()) {
    log_.Error("Failed running configurator with error %s", context.error());
    return;
  }
  if (!Commit(std::move(file).value(), kCloudConfigVersionKey, version, kCloudConfigurationData)) return;
  log_.Info("Cloud configuration is done from version %v to version %v", current_cloud_config_version_, version);
  current_cloud_config_version_ = version;
  if (context.ShouldAppRestart()) Kill();
}

// The backup is keyed by version and message type, which lets Commit restore the same copy if the
// move fails.
Result<tomledit::Document> ConfiguratorRunner::BackUpAndRead(std::int64_t version, int message_type) {
  if (Error backup = BackupToPath(conf_backup_folder_path_.Get(), toml_conf_used_path_, version, message_type);
      !backup.ok()) {
    log_.Error("Failed backing up current toml file, Aborting configuration change. error: %s", backup);
    return backup;
  }
  // Afresh: values another program wrote since start must not be written back over.
  Result<tomledit::Document> file = tomledit::Document::ReadFile(toml_conf_used_path_);
  // The failed result is returned as is, and callers stop on it without logging again.
  if (!file.ok()) {
    log_.Error("Failed reading current toml file, Aborting configuration change. error: %s", file.error());
  }
  return file;
}

bool ConfiguratorRunner::Commit(tomledit::Document document, const std::string& version_key, std::int64_t version,
                                int message_type) {
  // The version goes into the document before writing, so the file on disk and current_*_version_
  // agree once the move succeeds.
  Error error = document.Set(version_key, config::Value(version));
  // A failed Set skips the write and is reported through the same path as a write failure.
  Result<std::string> next = error.ok() ? WriteNextFile(document, toml_conf_used_path_) : Result<std::string>(error);
  if (!next.ok()) {
    log_.Error("Failed committing new toml file with error %s", next.error());
    return false;
  }
  if (Error moved = MoveIntoPlace(*next, toml_conf_used_path_, options_.rename); !moved.ok()) {
    log_.Error("failed overriding (moving) new config onto old config with error %s", moved);
    // Restores the copy BackUpAndRead made for this version and type.
    if (Error restored = RestoreFromPath(conf_backup_folder_path_.Get(), toml_conf_used_path_, version, message_type);
        !restored.ok()) {
      log_.Error("failed restoring toml into backup version with error %s", restored);
    }
    return false;
  }
  return true;
}

void ConfiguratorRunner::Kill() {
  {
    std::lock_guard lock(mu_);
    // After Close began, no restart is requested.
    if (closing_) return;  // the agent is already ending
  }
  // A watchdog gauge of +1 is published before each restart request.
  pubsub_->Publish(pubsub::TopicMetrics, pubsub::NewMetricMessage("watchdog", "config", "gauge", "event", "+1"));
  log_.Info("configuration runner is restarting the app");
  // No lock is held while waiting: Close closes the queue, which ends the wait.
  kill_->Send(true);
}

void ConfiguratorRunner::RequestFetch() {
  {
    std::lock_guard lock(mu_);
    // Requests made before the fetch thread wakes collapse into one fetch.
    fetch_requested_ = true;  // requests made while one waits are one fetch
  }
  fetch_wake_.notify_all();
}

void ConfiguratorRunner::FetchLoop() {
  while (true) {
    {
      std::unique_lock lock(mu_);
      // The flag is cleared before fetching, so a request arriving mid-fetch causes exactly one
      // more fetch afterwards.
      fetch_wake_.wait(lock, [this] { return closing_ || fetch_requested_; });
      if (closing_) return;
      fetch_requested_ = false;
    }
    RetrieveCloudConfig();
  }
}

// Waits a random number of configured seconds bounded by cloud_config_randomization_, e.g. up to
// 60 with the default. Close cuts the wait short, and the result is false once closing.
bool ConfiguratorRunner::RandomWait() {
  std::unique_lock lock(mu_);
  if (cloud_config_randomization_ > 0) {
    Duration wait = utils::Random(0, cloud_config_randomization_) * options_.second;
    fetch_wake_.wait_for(lock, wait, [this] { return closing_; });
  }
  return !closing_;
}

void ConfiguratorRunner::RetrieveCloudConfig() {
  // The jitter spreads service requests out, and closing during it aborts the fetch.
  if (!RandomWait()) return;
  Result<bool> exists = secreter_->CaExists();
  if (!exists.ok()) {
    log_.Error("error verifying CA certificate: [%v]", exists.error());
    return;
  }
  // When no CA exists one is created first, so a thumbprint can be read.
  if (!*exists) {
    log_.Info("CA certificate doesnt exist, creating x509 certificate + key");
    if (Error created = secreter_->CreateCaCertificate(); !created.ok()) {
      log_.Error("error creating x509 CA and key:[%v]", created);
      return;
    }
  }
  Result<std::string> thumbprint = secreter_->GetX509thumbprint();
  if (!thumbprint.ok()) {
    log_.Error("error retrieiving CA thumbprint:[%v]", thumbprint.error());
    return;
  }
  // An RS256 token carrying the node id, valid for one hour from now.
  secrets::Jwt token;
  token.method = "RS256";
  token.claims =
      secrets::StandardClaims{.expires = UnixSeconds(std::chrono::system_clock::now() + std::chrono::hours(1)),
                              .id = node_id_()}
          .ToJson();
  Result<std::string> signed_token = jwt_signer_(token);
  if (!signed_token.ok()) {
    log_.Error("error signing JWT token: [%v]", signed_token.error());
    return;
  }
  log_.Info("retrieiving cloud config, CA thumbprint: [%s]", *thumbprint);
  auto answer = std::make_shared<models::CloudConfigurationData>();
  {
    std::lock_guard lock(mu_);
    if (closing_) return;
    // Marks the request as in flight so Close leaves joining this thread to the destructor.
    requesting_ = true;
  }
  Result<std::optional<cloudconfig::CloudConfiguration>> config =
      cloud_config_client_->GetCloudConfig(*thumbprint, *signed_token);
  {
    std::lock_guard lock(mu_);
    requesting_ = false;
  }
  // On error the answer is still delivered, with CloudConfig unset, and the poller logs and skips
  // it.
  if (!config.ok()) {
    log_.Error("error retrieving cloud config: [%v]", config.error());
  } else {
    answer->CloudConfig = *config;
  }
  // If Close began during the request, Deliver discards the answer.
  Deliver(std::move(answer));
}

}  // namespace tyvo::configurator
