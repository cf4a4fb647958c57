#include "libs/clients/http/url_check.h"

#include <memory>
#include <string>

#include <curl/curl.h>

#include "libs/base/text.h"

namespace tyvo::http {

// Lets libcurl parse the text, then accepts only the schemes http and https; every error names the
// text as given.
Error CheckUrl(std::string_view url) {
  // curl_url_cleanup frees the handle on each return path.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) return Error("out of memory");
  // The copy gives curl_url_set the NUL-terminated text it needs.
  std::string text(url);
  CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0);
  if (code != CURLUE_OK) return Error(Format("parse %q: %s", text, curl_url_strerror(code)));
  char* scheme = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return Error(Format("parse %q: no scheme", text));
  }
  std::string name(scheme);
  // The scheme is libcurl's memory and goes back through curl_free once copied.
  curl_free(scheme);
  if (name != "http" && name != "https") return Error(Format("parse %q: unsupported protocol scheme %q", text, name));
  return {};
}

}  // namespace tyvo::http
