/*
 * Talks to the OTA service over HTTP with the client's token. Every request goes through
 * doRequest, which applies the 30-second default time-out and turns any status other than 200 or
 * 206 into a StatusError. Names that become path segments are checked first. A resumed download
 * probes the URL with HEAD before asking for a range, then proves the answer is that range before
 * any byte reaches the sink or the caller.
 */
#include "libs/clients/ota/ota_client.h"

#include <chrono>

#include "libs/base/text.h"
#include "libs/clients/http/url_text.h"
#include "libs/clients/ota/content_range.h"
#include "libs/clients/ota/folder_name.h"
#include "libs/clients/service/service_request.h"
#include "libs/json_fields/write.h"

namespace tyvo::ota {

namespace {

constexpr Duration kDefaultTimeout = std::chrono::seconds(30);
// A larger package is refused (without a sink it would be held in memory whole).
constexpr std::size_t kMaxPackageBytes = std::size_t{1} << 30;

using http::EscapeUrlText;

Error CheckHwRevisionAndVersion(const std::string& hwRevision, const std::string& version) {
  if (Error err = CheckFolderName("hardware revision", hwRevision); !err.ok()) return err;
  return CheckFolderName("package version", version);
}

// The distribution channel (a setting the cloud may change) and the product are path segments
// too: "." or ".." would take the request, with the token, to another path.
Error CheckChannelAndProduct(const std::string& channel, const std::string& product) {
  // Only the validation matters here; the escaped segment is dropped, and EscapeUrlText builds the
  // URL.
  if (Result<std::string> segment = http::EscapePathSegment("distribution channel", channel); !segment.ok()) {
    return segment.error();
  }
  Result<std::string> segment = http::EscapePathSegment("product", product);
  return segment.ok() ? Error() : segment.error();
}

}  // namespace

Error ResponseErrorUnsupportedPartialDownload(std::string_view detail) {
  std::string message = "unsupported partial download";
  // For example, the detail "http status code 416" gives "unsupported partial download: http
  // status code 416".
  if (!detail.empty()) message += Format(": %s", detail);
  return Error(message, kUnsupportedPartialDownload);
}

IotOTAClient::IotOTAClient(std::string url, std::string token, std::string distribution_channel)
    : Url(std::move(url)), Token(std::move(token)), DistributionChannel(std::move(distribution_channel)) {}

// std::atomic cannot be copied, so the copy constructor and assignment copy the fields and the
// loaded time-out by hand.
IotOTAClient::IotOTAClient(const IotOTAClient& other)
    : Url(other.Url),
      Token(other.Token),
      DistributionChannel(other.DistributionChannel),
      timeout_ns_(other.timeout_ns_.load()) {}

IotOTAClient& IotOTAClient::operator=(const IotOTAClient& other) {
  Url = other.Url;
  Token = other.Token;
  DistributionChannel = other.DistributionChannel;
  timeout_ns_.store(other.timeout_ns_.load());
  return *this;
}

void IotOTAClient::SetTimeout(Duration timeout) { timeout_ns_.store(timeout.count()); }

Error IotOTAClient::doRequest(http::Request& request, http::Response& response) const {
  Duration timeout = this->timeout();
  // Zero, the initial value, means the 30-second default.
  if (timeout.count() == 0) timeout = kDefaultTimeout;
  if (Error err = service::SendWithToken(request, Token, timeout, response); !err.ok()) return err;
  if (response.status != 200 && response.status != 206) return service::StatusError(response.status);
  return Error();
}

Result<std::string> IotOTAClient::GetLatestVersion(const std::string& product, const std::string& hwRevision,
                                                   const std::string& requester) const {
  if (Error err = CheckFolderName("hardware revision", hwRevision); !err.ok()) return err;
  // The hardware revision is held to a folder name, and the channel and product only to valid path
  // segments. The requester goes into the query and is only escaped.
  if (Error err = CheckChannelAndProduct(DistributionChannel, product); !err.ok()) return err;
  http::Request request;
  request.url = Format("%s/version/%s/%s/%s?requester=%s", Url, EscapeUrlText(DistributionChannel),
                       EscapeUrlText(product), EscapeUrlText(hwRevision), EscapeUrlText(requester));
  http::Response response;
  if (Error err = doRequest(request, response); !err.ok()) return err;

  Result<std::string> version = service::TextMemberOfAnswer(response.body, "packageVersion", "latest version");
  // An error, or an empty version meaning none is offered, is passed on unchecked.
  if (!version.ok() || version->empty()) return version;
  if (Error err = CheckFolderName("package version", *version); !err.ok()) return err;
  return version;
}

std::string IotOTAClient::DownloadUrl(const std::string& product, const std::string& hwRevision,
                                      const std::string& version, const std::string& requester) const {
  return Format("%s/download/%s/%s/%s/%s?requester=%s", Url, EscapeUrlText(DistributionChannel), EscapeUrlText(product),
                EscapeUrlText(hwRevision), EscapeUrlText(version), EscapeUrlText(requester));
}

Download IotOTAClient::DownloadPackage(const std::string& product, const std::string& hwRevision,
                                       const std::string& version, const std::string& requester,
                                       const ByteSink& sink) const {
  if (Error err = CheckHwRevisionAndVersion(hwRevision, version); !err.ok()) return {"", err};
  if (Error err = CheckChannelAndProduct(DistributionChannel, product); !err.ok()) return {"", err};
  http::Request request;
  request.url = DownloadUrl(product, hwRevision, version, requester);
  request.max_response_bytes = kMaxPackageBytes;
  std::uint64_t received = 0;
  if (sink) {
    // The sink captures locals by reference, so it may only run while doRequest is running.
    request.body_sink = [&](const http::Response& so_far, std::string_view bytes) -> Error {
      if (so_far.status != 200 && so_far.status != 206) return Error();  // an error page, not the package
      received += bytes.size();
      return sink(bytes);
    };
  }
  http::Response response;
  Error err = doRequest(request, response);
  // After a status error the body is an error page, so only the byte count is kept; any other
  // error still returns the body that arrived.
  if (service::StatusCodeOf(err) != 0) return {"", err, received};
  return {std::move(response.body), err, received};
}

Download IotOTAClient::DownloadPackageFromOffset(const std::string& product, const std::string& hwRevision,
                                                 const std::string& version, const std::string& requester,
                                                 std::int64_t offset, const ByteSink& sink) const {
  if (Error err = CheckHwRevisionAndVersion(hwRevision, version); !err.ok()) return {"", err};
  if (Error err = CheckChannelAndProduct(DistributionChannel, product); !err.ok()) return {"", err};
  std::string url = DownloadUrl(product, hwRevision, version, requester);
  // The HEAD probe decides before any range request is sent; a 404 there counts as no support.
  Result<bool> supported = checkForPartialDownloadSupport(url);
  if (!supported.ok()) return {"", supported.error()};
  if (!*supported) return {"", ResponseErrorUnsupportedPartialDownload()};

  http::Request request;
  request.url = url;
  // For example, offset 1000 gives "Range: bytes=1000-", which asks for everything from byte 1000
  // on.
  request.headers = {{"Range", Format("bytes=%d-", offset)}};
  request.max_response_bytes = kMaxPackageBytes;
  std::uint64_t received = 0;
  bool range_checked = false;
  if (sink) {
    request.body_sink = [&](const http::Response& so_far, std::string_view bytes) -> Error {
      if (so_far.status < 200 || so_far.status > 299) return Error();  // an error page, checked below
      // The first chunk of a 2xx answer is checked once. A 200 that ignored the range, or a 206
      // that starts elsewhere, ends the download with the unsupported error before the sink sees a
      // byte.
      if (!range_checked) {
        std::optional<ContentRange> range = ParseContentRange(so_far.Header("Content-Range"));
        if (so_far.status != 206 || !range || range->first != offset) {
          return ResponseErrorUnsupportedPartialDownload("the answer is not the requested range");
        }
        range_checked = true;
      }
      received += bytes.size();
      return sink(bytes);
    };
  }
  http::Response response;
  Error err = doRequest(request, response);
  long status = service::StatusCodeOf(err);
  // A 416 means the offset is at or past the end, so the caller has to fetch the whole package.
  if (status == 416) return {"", ResponseErrorUnsupportedPartialDownload("http status code 416")};
  if (status != 0) return {"", err};
  // A range refusal returned by the sink comes back through doRequest as the download's error.
  if (err.Is(kUnsupportedPartialDownload)) return {"", err};
  if (response.status == 0) return {"", err, received};  // nothing came back at all
  // Appending anything but the bytes from `offset` on would corrupt the saved package.
  if (response.status != 206) return {"", ResponseErrorUnsupportedPartialDownload("the range was not honoured")};
  // Without a sink this is the first range check; with one it checks the final answer again.
  std::optional<ContentRange> range = ParseContentRange(response.Header("Content-Range"));
  if (!range || range->first != offset) {
    return {"", ResponseErrorUnsupportedPartialDownload("the answer does not start at the requested byte")};
  }
  return {std::move(response.body), err, received};
}

Result<bool> IotOTAClient::checkForPartialDownloadSupport(const std::string& url) const {
  http::Request request;
  request.method = "HEAD";
  request.url = url;
  http::Response response;
  Error err = doRequest(request, response);
  if (service::StatusCodeOf(err) == 404) return false;
  if (!err.ok()) return err;
  // A 200 to HEAD means the service would send the whole package, so only a 206 that accepts byte
  // ranges counts.
  return response.status == 206 && response.Header("Accept-Ranges") == "bytes";
}

Error IotOTAClient::TrackUpdate(const UpdateEvent& event) const {
  http::Request request;
  request.method = "POST";
  request.url = Format("%s/trackupdate", Url);
  // The event, serialised to JSON text, is the POST body.
  request.body = json::Text(ToJson(event));
  http::Response response;
  return doRequest(request, response);
}

}  // namespace tyvo::ota
