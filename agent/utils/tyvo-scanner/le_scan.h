// One LE discovery on one local adapter over the kernel's Bluetooth management socket, and the
// endpoints it heard.
//
//   ScanOptions options;                  // the kernel's socket, 15 s limit
//   auto found = Scan(0, options);        // blocks until the adapter ends its discovery
//   if (!found.ok()) log.Error("%v", found.error());   // "0x0a": the adapter was busy
//
// Only one scan runs per socket; the list of what was heard belongs to each scan.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "libs/base/error.h"
#include "libtyvo/btmgmt/socket_opener.h"

namespace tyvo::scanner_util {

// One device-found event.
struct Device {
  std::string Addr;  // "AA:BB:CC:DD:EE:FF"
  std::int8_t Rssi = 0;
  std::string Name;            // empty when the advertisement carries none
  std::int64_t Timestamp = 0;  // Unix seconds when the event was handled
};

// An endpoint heard by a scan.
struct TyvoDevice {
  std::string Addr;
  std::int8_t Rssi = 0;
  std::int64_t Timestamp = 0;
  friend bool operator==(const TyvoDevice&, const TyvoDevice&) = default;
};

struct ScanOptions {
  // Gives a socket bound to the management control channel.
  btmgmt::SocketOpener open_socket = btmgmt::open_kernel_socket;
  // The adapter has this long to report the end of its discovery (monotonic clock).
  std::chrono::milliseconds time_limit{15000};
  // The longest single wait for the socket.
  std::chrono::milliseconds poll_wait{1000};
  // Readable when the scan is to end at once (result 1); -1 for none.
  int stop_fd = -1;
};

// Result codes of LowLevelScan.
inline constexpr int kScanDone = 0;
inline constexpr int kScanFailed = 1;  // no socket, write failed, hang-up, stop or time is up

// Starts LE discovery on the adapter and reads events until the adapter reports the end of its
// discovery (0), the adapter refuses Start Discovery (its status), or kScanFailed. Calls
// `found` for each Device Found event of that adapter before it returns.
int LowLevelScan(std::uint16_t adapter_index, const ScanOptions& options, const std::function<void(Device)>& found);

// The endpoints heard (advertised names beginning "Tyvo_EP"), in arrival order, repeats
// included; on failure the error "0x%02x" with the result code and nothing of what was heard.
Result<std::vector<TyvoDevice>> Scan(std::uint16_t adapter_index, const ScanOptions& options = {});

}  // namespace tyvo::scanner_util
