// The window of per-address signal statistics that the scanner fills between two publications.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/config/config.h"
#include "agent/utils/tyvo-scanner/le_scan.h"
#include "libs/base/rfc3339.h"
#include "libs/timestamp/timestamp.h"

namespace tyvo::scanner {

inline constexpr std::int8_t kNoRssi = 127;

// The statistics of one address.
struct EndpointResults {
  std::string Addr;
  float AverageRssi = 0;                    // mean of the readings counted in the buckets
  std::int64_t RssiBucketGoodSignal = 0;    // -50 dBm or stronger
  std::int64_t RssiBucketMediumSignal = 0;  // -75 to -51 dBm
  std::int64_t RssiBucketLowSignal = 0;     // -76 dBm or weaker
  std::int64_t Timestamp = 0;               // Unix seconds of the last reading, 127 included
  friend bool operator==(const EndpointResults&, const EndpointResults&) = default;
};

using NearbyDevices = std::map<std::string, EndpointResults>;

// What is stored across restarts.
struct WindowContents {
  NearbyDevices Devices;
  timestamp::Timestamp StartTime;  // the zero time when unknown
};

// Adds one reading to an address's statistics: its time always, its RSSI (unless 127, no
// reading) to the running mean and to its bucket.
void AddReading(EndpointResults& results, std::int8_t rssi, std::int64_t timestamp);

class TimeWindow {
 public:
  using Clock = std::function<SysTime()>;

  // An empty window starting now.
  explicit TimeWindow(Clock now);

  // The window's length, scanner.rolling_window, read at every check.
  void SetLength(config::DurationVar length) { length_ = std::move(length); }

  void AddDevices(const std::vector<scanner_util::TyvoDevice>& readings);
  // An empty window starting now.
  void Reset();
  // Older than its length (whole seconds), or starting in the future (the clock went back).
  bool IsClosed() const;
  // When the window is closed: its contents, the window being reset in the same step so that
  // no reading is lost or counted twice.
  std::optional<WindowContents> TakeIfClosed();
  // Adds the stored entries and takes the stored start time.
  void Load(const WindowContents& stored);
  WindowContents Snapshot() const;

 private:
  bool IsClosedLocked(std::int64_t now_unix) const;

  Clock now_;
  config::DurationVar length_;
  mutable std::mutex mu_;  // guards devices_ and start_
  NearbyDevices devices_;
  timestamp::Timestamp start_;
};

}  // namespace tyvo::scanner
