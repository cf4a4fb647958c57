#include "libs/clients/http/http_client.h"

#include <curl/curl.h>

#include <strings.h>
#include <algorithm>
#include <memory>
#include <mutex>

#include "libs/base/text.h"

namespace tyvo::http {

namespace {

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  CURL* handle;
  Response* response;
  std::size_t limit;
  const BodySink* body_sink;  // null: the body is kept in the response
  std::size_t received = 0;
  bool too_long = false;
  Error sink_error{};
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->received + n > sink->limit) {
    sink->too_long = true;
    return 0;  // aborts the transfer
  }
  sink->received += n;
  if (sink->body_sink == nullptr) {
    sink->response->body.append(data, n);
    return n;
  }
  curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &sink->response->status);
  sink->sink_error = (*sink->body_sink)(*sink->response, std::string_view(data, n));
  return sink->sink_error.ok() ? n : 0;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) sink->response->headers.clear();  // a new response (100 Continue)
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  auto trim = [](std::string_view s) {
    std::size_t b = s.find_first_not_of(" \t\r\n");
    std::size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string_view::npos ? std::string_view() : s.substr(b, e - b + 1);
  };
  sink->response->headers.push_back(
      Header{std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  return n;
}

// The URL without its query and fragment, which may carry tokens.
std::string_view UrlForText(std::string_view url) { return url.substr(0, url.find_first_of("?#")); }

// A header goes out as one line "name: value": a CR or LF would end it early and start a header
// (or the body) of its own, and libcurl cuts the line at a NUL. Such a header is refused
// whole, before anything is sent; the error names the header but not its value (a token).
Error CheckHeaders(const Headers& headers, std::string_view what) {
  constexpr std::string_view kLineBreakOrNul("\r\n\0", 3);
  for (const auto& [name, value] : headers) {
    if (name.empty() || name.find_first_of(kLineBreakOrNul) != std::string::npos ||
        name.find_first_of(" \t:") != std::string::npos) {
      return Error(Format("%s: invalid header name %q", what, name));
    }
    if (value.find_first_of(kLineBreakOrNul) != std::string::npos) {
      return Error(Format("%s: the value of header %s holds a line break or NUL", what, name));
    }
  }
  return {};
}

}  // namespace

std::string Response::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key.size() == name.size() && ::strncasecmp(key.data(), name.data(), name.size()) == 0) return value;
  }
  return "";
}

Result<Response> Send(const Request& request) {
  Response response;
  Error err = Send(request, response);
  if (!err.ok()) return err;
  return response;
}

Error Send(const Request& request, Response& response) {
  GlobalInit();
  response = Response();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  std::string what = Format("http %s %s", request.method, UrlForText(request.url));
  if (!curl) return Error(what + ": unable to create a handle");
  if (Error invalid = CheckHeaders(request.headers, what); !invalid.ok()) return invalid;

  Sink sink{curl.get(), &response, request.max_response_bytes, request.body_sink ? &request.body_sink : nullptr};
  curl_slist* header_list = nullptr;
  for (const auto& [name, value] : request.headers) {
    header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
  }
  // An empty Expect keeps curl from waiting for "100 Continue" on larger bodies.
  header_list = curl_slist_append(header_list, "Expect:");
  bool sends_body =
      !request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
  // libcurl labels a posted body as a form unless told otherwise; the caller's headers decide.
  bool has_content_type = std::ranges::any_of(
      request.headers, [](const auto& header) { return ::strcasecmp(header.name.c_str(), "Content-Type") == 0; });
  if (sends_body && !has_content_type) header_list = curl_slist_append(header_list, "Content-Type:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(header_list, curl_slist_free_all);

  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "HEAD") curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  if (sends_body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!request.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &sink);

  CURLcode rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  if (sink.too_long) return Error(Format("%s: response body longer than %d bytes", what, request.max_response_bytes));
  if (!sink.sink_error.ok()) return sink.sink_error;
  if (rc != CURLE_OK) return Error(Format("%s: %s", what, curl_easy_strerror(rc)));
  return Error();
}

}  // namespace tyvo::http
