// The client of the cloud's event-tracking service: posts one device event or one record of
// multi-endpoint statistics as JSON, authorised with the tracking token.
#pragma once

#include <string>

#include "libs/base/duration.h"
#include "libs/base/error.h"
#include "libs/clients/http/http_client.h"
#include "libs/clients/tracking/tracking_events.h"

namespace tyvo::tracking {

// How long one request may take.
inline constexpr Duration kDefaultEventTimeout = std::chrono::seconds(60);

// A plain value; copies may be used at the same time.
class IotEventClient {
 public:
  IotEventClient() = default;
  IotEventClient(std::string url, std::string token, Duration timeout = kDefaultEventTimeout);

  const std::string& url() const { return url_; }
  const std::string& token() const { return token_; }

  // POST "<url>/trackevent/<device id>"; the device id is percent-encoded, so that it cannot
  // change the path, and "." or ".." is refused before anything is sent. The base URL is used
  // as it is.
  Error TrackDeviceEvent(const std::string& device_id, const TrackingEvent& event) const;
  Error TrackMEPStatsBackoffSleep(const BackoffSleepEvent& event) const;
  Error TrackMEPStatsEPConsumed(const EPConsumedEvent& event) const;
  Error TrackMEPStatsSamplePackage(const SamplePackageEvent& event) const;

 private:
  // Posts the JSON body without a content type; any status but 200 is a StatusError.
  Error Post(const std::string& url, const nlohmann::ordered_json& body) const;
  Error doRequest(http::Request& request) const;

  std::string url_;
  std::string token_;
  Duration timeout_ = kDefaultEventTimeout;
};

}  // namespace tyvo::tracking
