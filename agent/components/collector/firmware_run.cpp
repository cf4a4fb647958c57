// The firmware update run: at the end of a consumption the endpoint is sent the firmware the
// updater flagged on it, and the outcome is announced on the bus for the updater to report.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "agent/components/collector/poller.h"
#include "agent/pubsub/messages.h"
#include "libs/base/replace_file.h"

namespace tyvo::collector {

namespace {

using namespace std::chrono_literals;

// Used when the configured dfu_timeout is unset, zero or negative: five minutes, so a setting of
// "0s" sends the command with a 300-second limit.
constexpr Duration kDefaultDfuTimeout = 300s;
// The firmware update command carries the image's length in 32 bits.
constexpr std::uint64_t kMaxImageBytes = std::uint64_t{4} << 30;

// Stats the file before reading it, so an image larger than kMaxImageBytes is refused by its size
// without loading any bytes: exactly 4 GiB passes, while 4294967297 bytes fails. A path that
// cannot be stat'ed reports "open <path>: <reason>", and failures after the stat come from
// ReadFileBytes.
Result<acquisition::Bytes> ReadImage(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error(Format("open %s: %s", path, std::strerror(errno)));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxImageBytes) {
    return Error(Format("%s holds %d bytes, more than an endpoint image may (4 GiB)", path,
                        static_cast<std::int64_t>(st.st_size)));
  }
  return ReadFileBytes<acquisition::Bytes>(path);
}

// Turns each pair of characters into one byte, high digit first, in either letter case: "1F" gives
// 0x1f, and a 64-character SHA-256 text gives 32 bytes. An empty text gives no bytes and no error.
Result<acquisition::Bytes> DecodeHex(const std::string& text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  acquisition::Bytes bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    int high = digit(text[i]);
    if (high < 0) return Error(Format("invalid hexadecimal digit %q", text.substr(i, 1)));
    // The first digit of a pair is checked before the length, so "zz" reports the invalid digit
    // while "abc" reports the odd length.
    if (i + 1 == text.size()) return Error("odd length hex string");
    int low = digit(text[i + 1]);
    if (low < 0) return Error(Format("invalid hexadecimal digit %q", text.substr(i + 1, 1)));
    bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return bytes;
}

SysTime Now() { return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()); }

}  // namespace

bool EndpointPoller::PerformDfu(acquisition::Endpoint& endpoint) {
  std::string id = endpoint.ID();
  Result<acquisition::EndpointInfo> info = endpoint.Info();
  if (!info.ok()) {
    log_.Info("[MAC=%s] couldn't get info: %v", id, info.error());
    return false;
  }
  // Without a revision there is no running version to compare, so no update is tried and the flag
  // stays.
  if (info->Revisions.empty()) return false;
  std::string running = info->Revisions.front().FWVersion;
  std::optional<acquisition::UpdatePackage> flagged = endpoint.GetOTAPackageAvailable();
  if (!flagged || !flagged->IsReadyForUpdate()) return false;
  const acquisition::UpdatePackage& package = *flagged;
  // The endpoint already runs the target, so the flag is cleared with an empty package and its
  // refusal count is dropped, and nothing is published.
  if (running == package.FwVersion) {
    endpoint.SetOTAPackageAvailable(acquisition::UpdatePackage{});
    dfu_refusals_.Forget(id);
    return false;
  }
  // Image, digest and readiness are checked in that order. Any failure here logs, keeps the flag
  // for the next consumption and publishes nothing.
  Result<acquisition::Bytes> image = ReadImage(package.BinFilePath);
  if (!image.ok()) {
    log_.Info("error reading fw file: %v", image.error());
    return false;
  }
  Result<acquisition::Bytes> digest = DecodeHex(package.Sha256sum);
  if (!digest.ok()) {
    log_.Info("error decoding sha256sum: %v", digest.error());
    return false;
  }
  if (!endpoint.IsReady()) {
    log_.Info("[MAC=%s] endpoint is not ready", id);
    return false;
  }
  log_.Info("[MAC=%s] Performing DFU on ep with fw %s", id, package.FwVersion);
  auto [timeout, set] = settings_.dfu_timeout.GetE();
  if (!set || timeout <= Duration::zero()) timeout = kDefaultDfuTimeout;
  Result<acquisition::EndpointDfuResult> result = endpoint.Dfu(*image, *digest, timeout);
  const Error dfu_error = result.error();
  if (!dfu_error.ok()) log_.Info("[MAC=%s] dfu error: %s", id, dfu_error);
  // A failed command reports the code 0.
  const int code = result.ok() ? result->Success : 0;
  log_.Info("[MAC=%s] DFU has been performed on ep. Success Code: %d", id, code);
  // Only a completed command that answers 1 counts as success; an answer of 0 or a command error
  // does not.
  bool success = dfu_error.ok() && code == 1;

  // Published for every command sent, whatever its outcome; PreviousVersion is the first
  // revision's firmware version read above.
  auto updated = std::make_shared<pubsub::EndpointUpdatedMessage>();
  updated->DeviceId = id;
  updated->DeviceType = "endpoint";
  updated->PreviousVersion = running;
  updated->TargetVersion = package.FwVersion;
  updated->Success = success;
  updated->UpdatedAt = Now();
  bus_->Publish(pubsub::TopicEndpointActivity, updated);

  // Returning true tells ConsumptionRun not to send the endpoint to sleep.
  if (success) {
    endpoint.SetOTAPackageAvailable(acquisition::UpdatePackage{});
    dfu_refusals_.Forget(id);
    return true;
  }
  // A refusal (the endpoint answered, and not with success) counts; a failed command does not.
  if (dfu_error.ok()) {
    // Count restarts at 1 when the endpoint refuses a package other than the one it refused
    // before, so only refusals of the same package in a row reach kMaxFirmwareRefusals.
    int refusals = dfu_refusals_.Count(id, package);
    if (refusals >= kMaxFirmwareRefusals) {
      log_.Error("[MAC=%s] endpoint refused firmware %s %d times: its flag is cleared", id, package.FwVersion,
                 refusals);
      endpoint.SetOTAPackageAvailable(acquisition::UpdatePackage{});
      dfu_refusals_.Forget(id);
    }
  }
  return false;
}

}  // namespace tyvo::collector
