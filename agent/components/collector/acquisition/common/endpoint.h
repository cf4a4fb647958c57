// The two interfaces behind which real and emulated endpoints look alike: Device (a source of
// endpoints: a Bluetooth adapter or the emulation) and Endpoint (one sensor endpoint).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/components/collector/acquisition/common/parameters.h"
#include "agent/components/collector/acquisition/common/records.h"
#include "agent/components/collector/acquisition/common/settings.h"
#include "agent/components/collector/acquisition/update/update_package.h"
#include "libs/base/channel.h"
#include "libs/base/error.h"

namespace tyvo::acquisition {

using update::UpdatePackage;
using ReadyQueue = std::shared_ptr<Channel<bool>>;

// Whether the endpoint is ready and, when it is, what it is ready for.
struct Readiness {
  bool ready = false;
  ReadyReason reason;

  friend bool operator==(const Readiness&, const Readiness&) = default;
};

// What a sample command gave. A sample the endpoint sent but flagged as broken (stream, CRC or
// decompression failure) comes with its error, so that the caller can still delete it by its
// time; on other errors the sample is empty.
struct SampleRead {
  acquisition::Sample sample;
  Error error;
};

// Safe to call from several tasks at once; the implementation serialises the commands.
class Endpoint {
 public:
  virtual ~Endpoint() = default;

  // Writes the endpoint's settings and reports configured against actual values.
  virtual Result<EndpointConfigInstance> ApplyConfiguration() = 0;
  virtual Error Close() = 0;
  virtual Result<EndpointDfuResult> Dfu(const Bytes& firmware, const Bytes& sha256, Duration timeout) = 0;
  virtual int GetLinkRssi() = 0;
  virtual std::optional<UpdatePackage> GetOTAPackageAvailable() = 0;
  virtual Duration GetSamplingDuration() = 0;
  virtual Duration GetSamplingInterval() = 0;
  virtual std::string ID() = 0;
  // The identity last read by UpdateInfo; EndpointNotReadyError before the first one.
  virtual Result<EndpointInfo> Info() = 0;
  virtual bool IsReady() = 0;
  virtual Readiness IsReadyWithReason() = 0;
  virtual Result<EpLogEvent> LogEvent() = 0;
  virtual EndpointMetrics Metrics() = 0;
  virtual int Num() = 0;
  // A new unbuffered queue that receives every later change of readiness (never the value at
  // the time of the call). It is closed when the endpoint is closed.
  virtual ReadyQueue ReadyChan() = 0;
  // Deletes the sample of `sensor` whose time is `time` (the Time of a Sample taken from it).
  virtual Error RemoveSample(int sensor, Timestamp time) = 0;
  // `newest_oldest` non-zero picks the newest stored sample.
  virtual SampleRead Sample(int sensor, std::uint8_t newest_oldest, bool compression) = 0;
  virtual void SetOTAPackageAvailable(UpdatePackage package) = 0;
  virtual Error SetTime(Timestamp time) = 0;
  // Sleep for the endpoint's own sleep time.
  virtual Error Sleep() = 0;
  virtual Error SleepWithDuration(Duration duration) = 0;
  virtual Result<EndpointStats> Stats() = 0;
  virtual Result<EndpointStatus> Status() = 0;
  virtual std::string String() = 0;
  // Reads the identity from the endpoint and keeps it for Info.
  virtual Error UpdateInfo() = 0;
};

class Device {
 public:
  virtual ~Device() = default;

  virtual Error Close() = 0;
  // In creation order.
  virtual std::vector<std::shared_ptr<Endpoint>> Endpoints() = 0;
  virtual int ID() = 0;
  virtual Error NewEndpoint(int num, const std::string& address, const std::vector<std::string>& tags,
                            const EndpointCfg& cfg, const PerEpCFG& ep_cfg) = 0;
  virtual DeviceType Type() = 0;
};

}  // namespace tyvo::acquisition
