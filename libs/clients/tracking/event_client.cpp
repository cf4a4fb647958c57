/*
 * Each public call builds a path under the base URL, turns its event into ordered JSON and passes
 * both to Post. Post writes the body text and goes through doRequest. doRequest sends with the
 * token and the stored time-out and treats every status but 200 as a StatusError, so a success
 * carries no result. The client holds only its three fields and changes none of them.
 */
#include "libs/clients/tracking/event_client.h"

#include "libs/base/text.h"
#include "libs/clients/http/url_text.h"
#include "libs/clients/service/service_request.h"
#include "libs/json_fields/write.h"

namespace tyvo::tracking {

IotEventClient::IotEventClient(std::string url, std::string token, Duration timeout)
    : url_(std::move(url)), token_(std::move(token)), timeout_(timeout) {}

Error IotEventClient::TrackDeviceEvent(const std::string& device_id, const TrackingEvent& event) const {
  // Escaping refuses "." and "..", so the call returns before the body is built or anything is
  // sent; a "/" in the id becomes %2F.
  Result<std::string> device_segment = http::EscapePathSegment("device id", device_id);
  if (!device_segment.ok()) return device_segment.error();
  // Only the device event's ToJson can fail (a value that is not finite); the statistics overloads
  // cannot.
  Result<nlohmann::ordered_json> body = ToJson(event);
  if (!body.ok()) return body.error();
  return Post(Format("%s/trackevent/%s", url_, *device_segment), *body);
}

Error IotEventClient::TrackMEPStatsBackoffSleep(const BackoffSleepEvent& event) const {
  return Post(Format("%s/trackmultiepstats/backoffsleep", url_), ToJson(event));
}

Error IotEventClient::TrackMEPStatsEPConsumed(const EPConsumedEvent& event) const {
  return Post(Format("%s/trackmultiepstats/epconsumed", url_), ToJson(event));
}

Error IotEventClient::TrackMEPStatsSamplePackage(const SamplePackageEvent& event) const {
  return Post(Format("%s/trackmultiepstats/samplepackage", url_), ToJson(event));
}

Error IotEventClient::Post(const std::string& url, const nlohmann::ordered_json& body) const {
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.body = json::Text(body);
  return doRequest(request);
}

Error IotEventClient::doRequest(http::Request& request) const {
  http::Response response;
  // A transport failure, such as a time-out or a refused connection, is returned as it came.
  if (Error err = service::SendWithToken(request, token_, timeout_, response); !err.ok()) return err;
  if (response.status != 200) return service::StatusError(response.status);
  return Error();
}

}  // namespace tyvo::tracking
