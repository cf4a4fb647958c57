// Updater: the optional component "updater", which keeps the node's own image and its
// endpoints' firmware up to date from the cloud OTA service.
//
// Once per poll period (after a random delay) a poll cycle first brings newer endpoint firmware
// to the node and flags the endpoints that run older firmware (the collector sends it at their
// next consumption), then looks for a newer node image, downloads it (resuming a cut download),
// checks it, installs it with the install program and reboots. Every update outcome is
// reported to the OTA service; a report is stored first and removed only once delivered.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/application/component.h"
#include "agent/components/collector/acquisition/common/endpoint.h"
#include "agent/components/metrics/queue_reader.h"
#include "agent/components/updater/package_check.h"
#include "agent/components/updater/report_book.h"
#include "agent/components/updater/wakeup.h"
#include "libs/clients/logging/logger.h"
#include "libs/clients/ota/ota_client.h"

namespace tyvo::updater {

using namespace std::chrono_literals;

// What the updater reads of the node component.
struct NodeView {
  std::function<std::string()> id;
  std::function<std::string()> version;
  std::function<std::vector<std::shared_ptr<acquisition::Device>>()> devices;
};

// Outside programs and timings; tests point the programs at fakes and shorten the times.
struct UpdaterOptions {
  std::string install_program = "/usr/bin/swupdate_apply";
  std::string reboot_program = "/usr/bin/reboot";
  std::string fallback_reboot_program = "reboot";  // found through PATH
  Duration reboot_delay = 10s;
  Duration download_timeout = 9min;
  Duration resumed_poll_period = 10min;  // after a resumed download was cut again
  Duration report_send_period = 10min;
  Duration max_delay_unit = 1s;      // clients.ota.max_delay counts these
  std::function<void()> cycle_done;  // told after every poll cycle (tests wait for it)
};

// The node's hardware revision and the product names towards the OTA service.
inline constexpr char kNodeHwRevision[] = "2.0";
inline constexpr char kNodeProduct[] = "node";
inline constexpr char kEndpointProduct[] = "endpoint";

class Updater final : public application::Component {
 public:
  explicit Updater(NodeView node, UpdaterOptions options = {});
  ~Updater() override;

  // Ends every wait, stops the tasks and joins them. A request in flight ends first (its own
  // time-out bounds it).
  Error Close() override;
  std::string ID() const override { return "updater"; }
  void InitConfiguration(const config::Config& root) override;
  // Loads the signing key when one is set (a key that cannot be loaded fails the start), then
  // starts the poll loop, the report sender and the report listener.
  Error Start(clients::Clients& services) override;

 private:
  // updater.cpp
  void PollLoop();
  Duration PollFrequency() const;
  std::optional<std::string> DownloadFolder() const;
  std::vector<std::shared_ptr<acquisition::Endpoint>> AllEndpoints() const;
  void PollCycle();
  // endpoint_firmware.cpp
  void UpdateEndpointFirmware(const std::optional<std::string>& folder);
  std::map<std::string, std::string> LatestFirmware(const std::vector<std::shared_ptr<acquisition::Endpoint>>& eps);
  std::map<std::string, acquisition::UpdatePackage> FetchFirmware(const std::map<std::string, std::string>& wanted,
                                                                  const std::optional<std::string>& folder);
  // node_image.cpp
  void UpdateNodeImage(const std::optional<std::string>& folder);
  std::optional<acquisition::UpdatePackage> DownloadNodePackage(const std::string& current, const std::string& latest,
                                                                const std::optional<std::string>& folder);
  std::optional<acquisition::UpdatePackage> UnpackNodePackage(const std::string& archive, const std::string& version,
                                                              const std::string& folder);
  void InstallNodePackage(const acquisition::UpdatePackage& package, const std::string& current,
                          const std::string& latest);
  void Reboot();
  // reports.cpp
  void Report(const ota::UpdateEvent& event);
  void ReportSender();
  void SendStoredReports();
  void HandleBusMessage(const pubsub::MessagePtr& message);

  PackageRules Rules(const std::string& image_suffix, const std::string& hw_revision, const std::string& version,
                     bool firmware) const;

  const NodeView node_;
  const UpdaterOptions options_;
  logging::Logger log_;

  config::DurationVar pollFrequency_;
  config::StringVar downloadFolder_;
  config::StringVar nodeOSUpdateScriptFolder_;  // declared for the configuration file only
  config::StringVar signingKey_;
  std::int64_t maxDelay_ = 0;

  ota::IotOTAClient updateClient_;  // shared by the tasks: its time-out is read and written whole
  std::shared_ptr<pubsub::Pubsub> bus_;
  std::shared_ptr<const SigningKey> key_;
  std::unique_ptr<ReportBook> book_;

  // The poll loop's own state.
  bool slow_down_ = false;           // a resumed download was cut again
  std::set<std::string> installed_;  // node versions installed, waiting for the reboot

  std::mutex unsaved_mu_;
  std::vector<ota::UpdateEvent> unsaved_;  // reports the storage refused, sent from memory

  Wakeup stop_;  // ends the poll loop's waits
  Wakeup send_;  // wakes the report sender; stopped at Close
  std::shared_ptr<pubsub::MessageQueue> events_;
  metrics::QueueReader listener_;
  std::thread poll_thread_;
  std::thread sender_thread_;
};

}  // namespace tyvo::updater
