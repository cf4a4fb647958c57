// ConfiguratorRunner: the mandatory component "configuration_runner", which applies remote
// configuration to the agent's TOML file.
//
// Documents arrive as ConfigurationData (type 7) on bus topic 3 from the MQTT manager, and as
// CloudConfigurationData (type 8) from the runner's own fetch from the configuration service,
// made at start and then periodically. Each document newer than the last one applied is
// applied alone, in the polling task: the TOML file is backed up and read afresh (another
// program, the installation service's commit, may have changed it since the agent started),
// the sections write their values into what was read (keys spelled as written), and the result
// is written to "<toml>.next.toml" and renamed over the TOML file; a rejected document leaves
// nothing behind. When a section asked for it, the runner sends on its kill queue and the
// supervisor starts the agent again on the new file; the running configuration is never
// changed in place.
//
// The bus never waits for the runner: a reception task takes every topic-3 message at once and
// keeps the documents for the polling task, so none is lost during a long application.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/application/component.h"
#include "agent/components/configurator/configurator.h"
#include "agent/components/configurator/models/remote_config.h"
#include "agent/components/configurator/runner/toml_files.h"
#include "agent/config/config.h"
#include "agent/pubsub/pubsub.h"
#include "agent/utils/scheduler/scheduler.h"
#include "libs/clients/cloudconfig/cloud_config_client.h"
#include "libs/clients/logging/logger.h"
#include "libs/clients/secrets/node_secret.h"
#include "libs/tomledit/document.h"

namespace tyvo::configurator {

struct RunnerOptions {
  // The length of one second of the fetch settings (period and random wait); tests shorten it.
  Duration second = std::chrono::seconds(1);
  // Moves the new file over the TOML file; tests make it fail.
  RenameFunction rename = [](const char* from, const char* to) { return ::rename(from, to); };
};

class ConfiguratorRunner final : public application::Component, public application::Killer {
 public:
  // `sections` are applied to a ConfigurationData in their order, `cloud_section` alone to a
  // CloudConfigurationData. `node_id` gives the node's id (the node component's ID).
  ConfiguratorRunner(std::function<std::string()> node_id, std::vector<std::unique_ptr<Configurator>> sections,
                     std::unique_ptr<Configurator> cloud_section, RunnerOptions options = {});
  ~ConfiguratorRunner() override;

  // Closes the kill queue (a restart asked for later sends nothing), stops the schedule and
  // joins the tasks. A fetch waiting for the configuration service is not waited for: its answer
  // is dropped and the destructor joins it.
  Error Close() override;
  std::string ID() const override { return "configuration_runner"; }
  // Checks that the TOML file reads, reads the versions and the fetch settings, and schedules
  // the periodic fetch. A missing or unreadable file is kept for Start.
  void InitConfiguration(const config::Config& root) override;
  // Starts the tasks, subscribes to topic 3 and fetches once at once; the periodic fetch runs
  // only with its toggle on.
  Error Start(clients::Clients& services) override;
  std::shared_ptr<application::KillQueue> KillChan() override { return kill_; }

 private:
  void ReceiveNotifications();   // topic 3 -> inbox
  void ConfigurationsPolling();  // inbox -> applications
  void FetchLoop();              // fetch requests -> inbox
  void RequestFetch();
  void RetrieveCloudConfig();
  // Waits a random whole number of seconds below the randomization; false when closing.
  bool RandomWait();
  void Deliver(pubsub::MessagePtr message);

  void ApplyConfiguration(const pubsub::MessagePtr& message, const models::ConfigurationData& data);
  void ApplyCloudConfiguration(const pubsub::MessagePtr& message, const models::CloudConfigurationData& data);
  // Backs up the TOML file for this version and type and reads it as it is now; a failure is
  // logged and aborts the application.
  Result<tomledit::Document> BackUpAndRead(std::int64_t version, int message_type);
  // Records `version` under `version_key` in the sections' document, writes it and moves it
  // into place, restoring the backup when that fails.
  bool Commit(tomledit::Document document, const std::string& version_key, std::int64_t version, int message_type);
  void Kill();

  const std::function<std::string()> node_id_;
  const std::vector<std::unique_ptr<Configurator>> configurators_;
  const std::unique_ptr<Configurator> cloud_configurator_;
  const RunnerOptions options_;
  logging::Logger log_;
  std::shared_ptr<application::KillQueue> kill_;
  scheduler::Scheduler cron_;

  // Set at InitConfiguration and Start, read-only afterwards.
  Error init_error_;
  std::string toml_conf_used_path_;
  config::StringVar conf_backup_folder_path_;
  config::StringVar iot_service_url_;
  bool cloud_config_polling_toggle_ = true;
  int cloud_config_randomization_ = 0;     // seconds
  int cloud_config_polling_interval_ = 0;  // seconds
  std::shared_ptr<pubsub::Pubsub> pubsub_;
  std::shared_ptr<secrets::NodeSecret> secreter_;
  secrets::JWTSigner jwt_signer_;
  std::unique_ptr<cloudconfig::CloudConfigClient> cloud_config_client_;
  std::shared_ptr<pubsub::MessageQueue> notifications_;

  // Only the polling task touches these once started.
  std::int64_t current_config_version_ = 0;
  std::int64_t current_cloud_config_version_ = 0;

  std::mutex mu_;  // guards what follows
  std::condition_variable inbox_ready_;
  std::condition_variable fetch_wake_;  // fetch requested, or closing
  std::deque<pubsub::MessagePtr> inbox_;
  bool fetch_requested_ = false;
  bool requesting_ = false;  // the fetch task waits for the configuration service
  bool closing_ = false;

  std::thread receiver_;
  std::thread poller_;
  std::thread fetcher_;
};

}  // namespace tyvo::configurator
