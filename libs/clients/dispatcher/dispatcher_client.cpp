/*
 * Uploads one package to the dispatcher and reads back the URL it was stored under. The node id is
 * escaped into the path, the package goes out as the raw body with its MD5 in a header, and the
 * shared service helper attaches the token and sends. Any status but 200 becomes a status error
 * before the body is read.
 */
#include "libs/clients/dispatcher/dispatcher_client.h"

#include "libs/base/text.h"
#include "libs/clients/http/http_client.h"
#include "libs/clients/http/url_text.h"
#include "libs/clients/secrets/openssl_util.h"
#include "libs/clients/service/service_request.h"

namespace tyvo::dispatcher {

IotDispatcherClient::IotDispatcherClient(std::string url, std::string token, Duration timeout)
    : Url(std::move(url)), Token(std::move(token)), timeout(timeout) {}

Result<std::string> IotDispatcherClient::UploadAndPublishSample(const std::string& node_id, int interval,
                                                                std::string_view data) const {
  // Escaping comes first, so a refused id returns before any request is built.
  Result<std::string> node_segment = http::EscapePathSegment("node id", node_id);
  if (!node_segment.ok()) return node_segment.error();
  http::Request request;
  request.method = "POST";
  request.url = Format("%s/nodes/%s/package", Url, *node_segment);
  // The view is copied, because the request must own its body while it is being sent.
  request.body = std::string(data);
  request.headers = {
      {"X-Package", createChecksum(data)},
      {"X-Interval", std::to_string(interval)},
      {"Content-Type", "application/octet-stream"},
  };
  http::Response response;
  // Transport errors return here, before the status is looked at.
  if (Error err = service::SendWithToken(request, Token, timeout, response); !err.ok()) return err;
  if (response.status != 200) return service::StatusError(response.status);
  return DecodeUploadUrl(response.body);
}

std::string createChecksum(std::string_view data) { return secrets::HexDigest(EVP_md5(), data); }

// Per the tests, a body without "url" gives an empty text, while a "url" that is not a text, or a
// body that is not JSON, gives an error.
Result<std::string> DecodeUploadUrl(std::string_view body) {
  return service::TextMemberOfAnswer(body, "url", "upload");
}

}  // namespace tyvo::dispatcher
