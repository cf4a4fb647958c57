/*
 * Builds the device-configuration URL from the dispatcher's url and the escaped node id, sends a
 * GET with the token, accepts only status 200, and decodes the body to return its optional
 * tincEnabled. URL and request failures are logged in brackets before being returned. Decode
 * failures are returned without a log line here.
 */
#include "tunnelgate/tinc_check.h"

#include <chrono>

#include "libs/clients/http/url_check.h"
#include "libs/clients/http/url_text.h"
#include "libs/clients/service/service_request.h"
#include "tunnelgate/configuration_data.h"
#include "tunnelgate/services.h"

namespace tyvo::tunnelgate {

using namespace std::chrono_literals;

namespace {

// The node id is escaped so that it stays one path segment; an id of "." or ".." gives no URL.
Result<std::string> DeviceConfigUrl(std::string_view base_url, std::string_view node_id) {
  Result<std::string> node_segment = http::EscapePathSegment("node id", node_id);
  if (!node_segment.ok()) return node_segment.error();
  std::string url = Format("%s/device/%s/config", base_url, *node_segment);
  if (Error error = http::CheckUrl(url); !error.ok()) return error;
  return url;
}

}  // namespace

// No separator is added: prefix "/tmp/x" and path "/data/log/tunnelgate.log" give
// "/tmp/x/data/log/tunnelgate.log", and an empty prefix leaves the path unchanged.
std::string GetPath(std::string_view prefix, std::string_view path) { return Format("%s%s", prefix, path); }

Result<http::Response> DoRequest(http::Request request, std::string_view token) {
  http::Response response;
  // The 30 s limit covers the whole exchange.
  Error error = service::SendWithToken(request, token, Duration(30s), response);
  if (!error.ok()) return error;
  if (response.status != 200) return Error(Format("unexpected response status %v", response.status));
  return response;
}

Result<std::optional<bool>> CheckTincEnabledAgainstDispatcher(const config::Config& dispatcher,
                                                              std::string_view node_id, KvLog& log) {
  DispatcherVars vars = DeclareDispatcherKeys(dispatcher);
  Result<std::string> url = DeviceConfigUrl(vars.url.Get(), node_id);
  if (!url.ok()) {
    log.Error("failed creating http request: [%s]", url.error());
    return url.error();
  }
  http::Request request;
  request.method = "GET";
  request.url = std::move(*url);
  // 1 << 20 caps the response body at 1,048,576 bytes.
  request.max_response_bytes = 1 << 20;  // a device configuration is a few kilobytes
  Result<http::Response> response = DoRequest(std::move(request), vars.token.Get());
  if (!response.ok()) {
    log.Error("failed http request: [%s]", response.error());
    return response.error();
  }
  Result<ConfigurationData> data = DecodeConfigurationData(response->body);
  if (!data.ok()) return data.error();
  // An absent tincEnabled stays an empty optional, which main answers with "0".
  return data->TincEnabled;
}

}  // namespace tyvo::tunnelgate
