/*
 * Runs one LE discovery over a management socket. LowLevelScan opens the socket through the
 * options, sends Start Discovery, then polls the socket and the optional stop descriptor until a
 * fixed deadline. Each readable wakeup goes to DrainSocket, which reads packets until the socket
 * would block, decodes each one and passes it to Handle. Handle reports devices of the scanned
 * adapter through the callback and turns a refusal or the end of discovery into the scan's result.
 * Scan collects every reported Device and keeps only those whose name starts with the endpoint
 * prefix.
 */
#include "agent/utils/tyvo-scanner/le_scan.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "agent/utils/tyvo-scanner/mgmt_event.h"
#include "libs/base/text.h"
#include "libs/base/unique_fd.h"
#include "libtyvo/btmgmt/address.h"

namespace tyvo::scanner_util {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadSize = 1024;
constexpr std::string_view kEndpointNamePrefix = "Tyvo_EP";

// Wall-clock time is used only for Device::Timestamp; the deadline uses steady_clock, so changing
// the system clock neither shortens nor stretches a scan.
std::int64_t UnixSecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// What one event means for the scan of `adapter`: the scan's result when it ends it.
std::optional<int> Handle(const MgmtEvent& event, std::uint16_t adapter, const std::function<void(Device)>& found) {
  // A nonzero status for this adapter's Start Discovery becomes the scan's result, e.g. 0x0a turns
  // into Scan's error "0x0a"; status 0 falls through and the scan keeps waiting.
  if (const auto* status = std::get_if<CommandStatusEvent>(&event)) {
    if (status->opcode == kOpStartDiscovery && status->index == adapter && status->status != 0) return status->status;
  } else if (const auto* complete = std::get_if<CommandCompleteEvent>(&event)) {
    // The kernel refuses a busy or unpowered adapter in a Command Complete.
    if (complete->opcode == kOpStartDiscovery && complete->index == adapter && complete->status != 0) {
      return complete->status;
    }
  } else if (const auto* discovering = std::get_if<DiscoveringEvent>(&event)) {
    // Only this adapter's report that discovery stopped ends the scan as done; another adapter's
    // end is ignored.
    if (discovering->index == adapter && discovering->discovering == 0) return kScanDone;
  } else if (const auto* device = std::get_if<DeviceFoundEvent>(&event)) {
    // Another radio's reading is another measurement.
    if (device->index != adapter) return std::nullopt;
    Device heard;
    heard.Addr = btmgmt::Address::from_bytes(device->address.data(), device->address_type).to_string();
    heard.Rssi = device->rssi;
    // An advertisement without a readable name gives an empty Name, which Scan's prefix test then
    // rejects.
    heard.Name = EirName(device->eir).value_or("");
    heard.Timestamp = UnixSecondsNow();
    found(std::move(heard));
  }
  return std::nullopt;
}

// Reads every packet waiting on the non-blocking socket. The scan's result when an event or a
// failure of the socket ends it.
std::optional<int> DrainSocket(int fd, std::uint16_t adapter, const std::function<void(Device)>& found) {
  std::uint8_t buffer[kReadSize];
  while (true) {
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // A would-block read means the socket is drained, and control goes back to poll; this needs
    // the socket to be non-blocking, or read would block here.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
    if (got <= 0) return kScanFailed;  // error, or the other end went away
    std::optional<MgmtEvent> event = DecodeEvent(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(got)));
    if (!event) continue;  // does not fit: dropped
    if (std::optional<int> result = Handle(*event, adapter, found)) return result;
  }
}

// One command packet; a socket whose other end is gone fails instead of raising SIGPIPE.
bool SendPacket(int fd, std::span<const std::uint8_t> bytes) {
  while (true) {
    ssize_t wrote = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    // EINTR retries the whole packet; a short write counts as failure.
    return wrote == static_cast<ssize_t>(bytes.size());
  }
}

}  // namespace

int LowLevelScan(std::uint16_t adapter_index, const ScanOptions& options, const std::function<void(Device)>& found) {
  btmgmt::Result<int> opened = options.open_socket();
  // A negative descriptor in an ok result is treated like an open failure.
  if (!opened.ok() || *opened < 0) return kScanFailed;
  // Owning the descriptor closes it on every return below.
  UniqueFd socket(*opened);
  if (!SendPacket(socket.get(), StartDiscoveryCommand(adapter_index))) return kScanFailed;

  const Clock::time_point deadline = Clock::now() + options.time_limit;
  while (true) {
    Clock::time_point now = Clock::now();
    if (now >= deadline) return kScanFailed;
    // Rounding up keeps a nearly spent deadline from turning into a busy 0 ms poll: 0.4 ms left
    // gives a 1 ms wait.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    // poll_wait caps each wait so the deadline is checked again at least that often: 15000 ms left
    // with a 1000 ms poll_wait waits 1000 ms.
    int wait = static_cast<int>(std::min(left, options.poll_wait).count());
    pollfd fds[2] = {{socket.get(), POLLIN, 0}, {options.stop_fd, POLLIN, 0}};
    // With stop_fd at -1 only the socket entry is polled.
    int ready = poll(fds, options.stop_fd >= 0 ? 2 : 1, wait);
    if (ready < 0 && errno != EINTR) return kScanFailed;
    // A timeout or EINTR loops back to the deadline check.
    if (ready <= 0) continue;
    // Checking the stop first lets it win even when events are waiting; any revents on it, errors
    // included, ends the scan.
    if (options.stop_fd >= 0 && fds[1].revents != 0) return kScanFailed;
    if ((fds[0].revents & POLLIN) != 0) {
      if (std::optional<int> result = DrainSocket(socket.get(), adapter_index, found)) return *result;
    } else if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      return kScanFailed;
    }
  }
}

Result<std::vector<TyvoDevice>> Scan(std::uint16_t adapter_index, const ScanOptions& options) {
  std::vector<Device> heard;
  int result = LowLevelScan(adapter_index, options, [&heard](Device device) { heard.push_back(std::move(device)); });
  // Any result but done, a refusal status included, becomes the error text (1 gives "0x01"), and
  // everything heard is discarded.
  if (result != kScanDone) return Error(Format("0x%02x", result));
  std::vector<TyvoDevice> endpoints;
  for (Device& device : heard) {
    // The prefix test is case-sensitive; a name of exactly "Tyvo_EP" is kept.
    if (!device.Name.starts_with(kEndpointNamePrefix)) continue;
    endpoints.push_back({std::move(device.Addr), device.Rssi, device.Timestamp});
  }
  return endpoints;
}

}  // namespace tyvo::scanner_util
