// The node's client of the cloud OTA service: the latest package version of a product and
// hardware revision on the node's distribution channel, package downloads (whole, or resumed
// from a byte offset) and update reports. Every request carries the OTA token.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "libs/base/duration.h"
#include "libs/base/error.h"
#include "libs/base/error_kinds.h"
#include "libs/clients/http/http_client.h"
#include "libs/clients/ota/update_event.h"

namespace tyvo::ota {

// The error "unsupported partial download", of the kind kUnsupportedPartialDownload
// (libs/base/error_kinds.h): the service cannot resume this download, so the caller fetches the
// whole package instead.
Error ResponseErrorUnsupportedPartialDownload(std::string_view detail = "");

// Takes a download's bytes as they arrive (appends them to the package file), so a package is
// never held whole in memory. An error ends the download and is its error.
using ByteSink = std::function<Error(std::string_view bytes)>;

// What a download brought: the bytes received, also when it failed part-way, and the error.
// With a sink the bytes went there as they came: `bytes` stays empty and `received` counts them.
struct Download {
  std::string bytes;
  Error error;
  std::uint64_t received = 0;
};

// A plain value: copies share nothing.
class IotOTAClient {
 public:
  IotOTAClient() = default;
  IotOTAClient(std::string url, std::string token, std::string distribution_channel);
  IotOTAClient(const IotOTAClient& other);
  IotOTAClient& operator=(const IotOTAClient& other);

  std::string Url;  // base URL; request paths follow it after a slash
  std::string Token;
  std::string DistributionChannel;

  // The latest version offered, "" when the service names none. A version that could not
  // name a download folder is refused.
  Result<std::string> GetLatestVersion(const std::string& product, const std::string& hwRevision,
                                       const std::string& requester) const;

  // The whole package. Only the body of a 200 or 206 answer reaches `sink`.
  Download DownloadPackage(const std::string& product, const std::string& hwRevision, const std::string& version,
                           const std::string& requester, const ByteSink& sink = {}) const;

  // The package from byte `offset` on. Only the body of a 206 answer that starts at `offset`
  // is given; any other answer to the range request (a whole body, a 416 for an offset at or
  // past the end) is ResponseErrorUnsupportedPartialDownload, so the caller starts over.
  // With a sink, nothing reaches it before the answer proved to be that range.
  Download DownloadPackageFromOffset(const std::string& product, const std::string& hwRevision,
                                     const std::string& version, const std::string& requester, std::int64_t offset,
                                     const ByteSink& sink = {}) const;

  // Posts the report; any 200 or 206 answer is success.
  Error TrackUpdate(const UpdateEvent& event) const;

  // The overall time-out of each request of this copy; zero means 30 s.
  void SetTimeout(Duration timeout);
  Duration timeout() const { return Duration(timeout_ns_.load()); }

 private:
  std::string DownloadUrl(const std::string& product, const std::string& hwRevision, const std::string& version,
                          const std::string& requester) const;
  Result<bool> checkForPartialDownloadSupport(const std::string& url) const;
  // Sends with the token; a status other than 200 and 206 is a StatusError.
  Error doRequest(http::Request& request, http::Response& response) const;

  // Set by one task while others send with it, so it is read and written whole.
  std::atomic<std::int64_t> timeout_ns_{0};
};

}  // namespace tyvo::ota
