/*
 * Keeps one window of per-address signal statistics behind a mutex. Scans add readings, and the
 * upload check takes a closed window and resets it in the same locked step. Load and Snapshot
 * carry the window to and from storage. The injected clock is read before the lock is taken.
 */
#include "agent/components/scanner/time_window.h"

#include <limits>

namespace tyvo::scanner {

void AddReading(EndpointResults& results, std::int8_t rssi, std::int64_t timestamp) {
  results.Timestamp = timestamp;
  // Returning after the time is set makes a 127 reading refresh Timestamp only.
  if (rssi == kNoRssi) return;
  // A stored window may hold counts near the limit: the sum is taken in floating point.
  float counted = static_cast<float>(static_cast<double>(results.RssiBucketGoodSignal) +
                                     static_cast<double>(results.RssiBucketMediumSignal) +
                                     static_cast<double>(results.RssiBucketLowSignal));
  // Running mean weighted by the readings already counted: a mean of -50 over 2 readings plus a
  // -80 reading gives (-80 + 2 * -50) / 3 = -60.
  results.AverageRssi = (static_cast<float>(rssi) + counted * results.AverageRssi) / (1 + counted);
  std::int64_t& bucket = rssi >= -50   ? results.RssiBucketGoodSignal
                         : rssi >= -75 ? results.RssiBucketMediumSignal
                                       : results.RssiBucketLowSignal;
  // Saturates instead of overflowing a count loaded from storage.
  if (bucket < std::numeric_limits<std::int64_t>::max()) ++bucket;
}

TimeWindow::TimeWindow(Clock now) : now_(std::move(now)), start_(now_()) {}

void TimeWindow::AddDevices(const std::vector<scanner_util::TyvoDevice>& readings) {
  std::lock_guard lock(mu_);
  for (const scanner_util::TyvoDevice& reading : readings) {
    auto [entry, added] = devices_.try_emplace(reading.Addr);
    // Addr is set only when the address is first seen.
    if (added) entry->second.Addr = reading.Addr;
    AddReading(entry->second, reading.Rssi, reading.Timestamp);
  }
}

void TimeWindow::Reset() {
  std::lock_guard lock(mu_);
  devices_.clear();
  start_ = timestamp::Timestamp(now_());
}

bool TimeWindow::IsClosedLocked(std::int64_t now_unix) const {
  std::int64_t length = std::chrono::duration_cast<std::chrono::seconds>(length_.Get()).count();
  // Both within a few hundred years of 1970, or the zero time.
  std::int64_t age = now_unix - start_.Unix();
  // The comparison is strict, so an age equal to the length is still open.
  return age > length || age < 0;
}

bool TimeWindow::IsClosed() const {
  std::int64_t now = timestamp::Timestamp(now_()).Unix();
  std::lock_guard lock(mu_);
  return IsClosedLocked(now);
}

std::optional<WindowContents> TimeWindow::TakeIfClosed() {
  SysTime now = now_();
  std::lock_guard lock(mu_);
  // The one instant that decides closing also becomes the new start.
  if (!IsClosedLocked(timestamp::Timestamp(now).Unix())) return std::nullopt;
  WindowContents taken{std::move(devices_), start_};
  // A moved-from map is left in an unspecified state, so it is cleared explicitly.
  devices_.clear();
  start_ = timestamp::Timestamp(now);
  return taken;
}

void TimeWindow::Load(const WindowContents& stored) {
  std::lock_guard lock(mu_);
  // Merges: stored entries replace entries with the same address, and other entries already
  // present stay.
  for (const auto& [address, results] : stored.Devices) devices_[address] = results;
  start_ = stored.StartTime;
}

WindowContents TimeWindow::Snapshot() const {
  std::lock_guard lock(mu_);
  return {devices_, start_};
}

}  // namespace tyvo::scanner
