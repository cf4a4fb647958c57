// BLEEndpoint: a real endpoint reached through the library. Adds to the library's calls a
// readiness watch, a cache of the endpoint's identity, command counters and per-sensor
// last-sample times for the metrics, and the configuration writer.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/components/collector/acquisition/common/endpoint.h"
#include "agent/components/collector/acquisition/common/package_slot.h"
#include "agent/components/collector/acquisition/common/readiness.h"
#include "libs/clients/logging/logger.h"
#include "libtyvo/binding/binding.h"

namespace tyvo::acquisition::ble {

using namespace std::chrono_literals;

struct BLEDeviceCfg {
  Duration CtrlCmdTimeout{0};    // every control command
  Duration SampleCmdTimeout{0};  // one sample download
  std::uint8_t MaxConnections = 0;
  Duration ReadyPollInterval = 1s;  // how often readiness queues look at the library
};

// What an endpoint needs of its device.
struct DeviceInfo {
  std::uint8_t adapter_num = 0;
  BLEDeviceCfg cfg;
};

class BLEEndpoint : public Endpoint {
 public:
  BLEEndpoint(int num, DeviceInfo device, std::unique_ptr<binding::Endpoint> endpoint, std::vector<std::string> tags,
              EndpointCfg cfg, PerEpCFG ep_cfg);
  ~BLEEndpoint() override;

  Result<EndpointConfigInstance> ApplyConfiguration() override;
  Error Close() override;
  Result<EndpointDfuResult> Dfu(const Bytes& firmware, const Bytes& sha256, Duration timeout) override;
  int GetLinkRssi() override;
  std::optional<UpdatePackage> GetOTAPackageAvailable() override { return ota_package_available_.Get(); }
  Duration GetSamplingDuration() override;
  Duration GetSamplingInterval() override;
  std::string ID() override { return id_; }
  Result<EndpointInfo> Info() override;
  bool IsReady() override;
  Readiness IsReadyWithReason() override;
  Result<EpLogEvent> LogEvent() override;
  EndpointMetrics Metrics() override;
  int Num() override { return num_; }
  ReadyQueue ReadyChan() override;
  Error RemoveSample(int sensor, Timestamp time) override;
  SampleRead Sample(int sensor, std::uint8_t newest_oldest, bool compression) override;
  void SetOTAPackageAvailable(UpdatePackage package) override { ota_package_available_.Set(std::move(package)); }
  Error SetTime(Timestamp time) override;
  Error Sleep() override;
  Error SleepWithDuration(Duration duration) override;
  Result<EndpointStats> Stats() override;
  Result<EndpointStatus> Status() override;
  std::string String() override { return ep_string_; }
  Error UpdateInfo() override;

 private:
  // The settings to write, in the order they are written (work mode apart).
  std::vector<std::unique_ptr<ConfigParameter>> GenerateConfigurationParameters();
  // Writes one parameter; fills its instance of the report.
  Error WriteParameter(const ConfigParameter& parameter, EndpointConfigInstance& report);
  // Counts a command's outcome for the metrics, starts over after a failed link
  // (AfterLinkFailure) and gives the error back.
  Error UpdateMetrics(Error error);
  // A command that timed out has cost the link the library's protocol engine, which only a new
  // connection brings: the link is disconnected, and the endpoint is back once it has connected
  // anew. After a time-out or a lost link the readiness queues hear that the endpoint went, so its
  // return reaches the collector however soon it comes. Gives the error back.
  Error AfterLinkFailure(Error error);
  // A sleep command that failed leaves the endpoint awake: the readiness queues hear that it
  // went, so that its next readiness reaches the collector as a change; once, also when the
  // failure was a time-out or a lost link that AfterLinkFailure told of. Gives the error back.
  Error AfterSleep(Error error);
  void WatchLastReady(ReadyQueue queue);

  const int num_;
  const DeviceInfo device_;
  const std::unique_ptr<binding::Endpoint> endpoint_;
  const std::string id_;
  const EndpointCfg cfg_;
  const std::vector<std::string> tags_;
  const std::string ep_string_;
  const logging::Logger log_;

  std::shared_mutex config_lock_;  // guards ep_cfg_
  PerEpCFG ep_cfg_;

  std::mutex mu_;  // guards everything below
  bool closed_ = false;
  Timestamp last_ready_;
  std::optional<EndpointInfo> info_;
  std::uint64_t retries_count_ = 0;
  std::uint64_t commands_completed_count_ = 0;
  std::uint64_t timeout_count_ = 0;
  std::uint64_t connection_lost_count_ = 0;
  std::map<int, Timestamp> last_sensor_sample_;

  PackageSlot ota_package_available_{UpdatePackage{}};
  ReadinessWatchers watchers_;
  std::thread last_ready_task_;
};

// "num=3 address=AA:BB:CC:DD:EE:FF tags=[a,b]"; without tags it ends after the address.
std::string EndpointString(int num, const std::string& id, const std::vector<std::string>& tags);

}  // namespace tyvo::acquisition::ble
