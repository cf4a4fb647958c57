// Test helper: a loopback HTTP server playing a cloud service. It records every request it
// receives and answers through the handler the test gives.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "libs/clients/http/testing/loopback_server.h"

namespace tyvo::service {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as sent, still percent-encoded
  std::string path;    // decoded
  httplib::Headers headers;
  std::string body;

  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  bool HasHeader(const std::string& name) const { return headers.count(name) > 0; }
};

class FakeService {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit FakeService(Handler handler = [](const httplib::Request&, httplib::Response&) {})
      : handler_(std::move(handler)) {
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(mu_);
        requests_.push_back({req.method, req.target, req.path, req.headers, req.body});
      }
      handler_(req, res);
    };
    loopback_.server().Get(".*", record);  // HEAD requests reach the GET route
    loopback_.server().Post(".*", record);
    loopback_.Start();
  }

  std::string url(const std::string& path = "") const { return loopback_.url(path); }

  std::vector<RecordedRequest> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  Handler handler_;
  mutable std::mutex mu_;
  std::vector<RecordedRequest> requests_;
  http::LoopbackServer loopback_;  // last: stopped first, while the rest still lives
};

}  // namespace tyvo::service
