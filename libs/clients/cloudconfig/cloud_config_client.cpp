#include "libs/clients/cloudconfig/cloud_config_client.h"

#include <chrono>

#include "libs/base/text.h"
#include "libs/clients/http/http_client.h"
#include "libs/clients/http/url_text.h"
#include "libs/json_fields/parse.h"
#include "libs/json_fields/write.h"

namespace tyvo::cloudconfig {

namespace {

constexpr std::size_t kMaxAnswerBytes = std::size_t{1} << 20;

// The request body; the secondary thumbprint is never set by the node.
Result<std::string> RequestBody(const std::string& primary_thumbprint) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  if (!primary_thumbprint.empty()) body["primaryThumbprint"] = primary_thumbprint;
  return json::StrictText(body);
}

}  // namespace

IotCloudConfigClient::IotCloudConfigClient(std::string dispatcher_url, std::string node_id)
    : dispatcherURL_(std::move(dispatcher_url)), nodeID_(std::move(node_id)), timeout_(std::chrono::seconds(30)) {}

Result<std::optional<CloudConfiguration>> IotCloudConfigClient::GetCloudConfig(const std::string& thumbprint,
                                                                               const std::string& jwt) {
  Result<std::string> node_segment = http::EscapePathSegment("node id", nodeID_);
  if (!node_segment.ok()) return node_segment.error();
  http::Request request;
  request.method = "POST";
  request.url = Format("%s/device/%s/config/cloud", dispatcherURL_, *node_segment);
  Result<std::string> body_text = RequestBody(thumbprint);
  if (!body_text.ok()) return body_text.error();
  request.body = std::move(*body_text);
  // An empty Accept keeps libcurl from adding its "*/*": the token is the only header sent.
  request.headers = {{"Authorization", Format("%s %s", "Bearer", jwt)}, {"Accept", ""}};
  request.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(timeout_);
  request.max_response_bytes = kMaxAnswerBytes;

  Result<http::Response> response = http::Send(request);
  if (!response.ok()) return response.error();
  // Any other answer means nothing to change; the caller logs only errors, and this is none.
  if (response->status != 200) return std::optional<CloudConfiguration>();
  Result<nlohmann::json> body = json::Parse(response->body);
  if (!body.ok()) return body.error();
  CloudConfiguration config;
  if (body->is_null()) return std::optional(config);
  if (Error error = json::Read(*body, "cloud config answer", config); !error.ok()) return error;
  return std::optional(config);
}

}  // namespace tyvo::cloudconfig
