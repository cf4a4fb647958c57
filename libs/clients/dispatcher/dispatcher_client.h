// The client of the cloud dispatcher's package upload: posts one session package of a node
// and gives back the URL under which the dispatcher stored it.
#pragma once

#include <string>
#include <string_view>

#include "libs/base/duration.h"
#include "libs/base/error.h"

namespace tyvo::dispatcher {

class Client {
 public:
  virtual ~Client() = default;
  // Uploads `data` for `node_id`, sampled every `interval` seconds; gives the stored URL.
  virtual Result<std::string> UploadAndPublishSample(const std::string& node_id, int interval,
                                                     std::string_view data) const = 0;
};

class IotDispatcherClient : public Client {
 public:
  IotDispatcherClient(std::string url, std::string token, Duration timeout);

  // POST "<Url>/nodes/<node id>/package" with the package as an octet stream, its MD5 in
  // "X-Package" and the interval in "X-Interval". Only a 200 answer is success. The node id is
  // percent-encoded, so that it cannot change the path; "." or ".." is refused before anything
  // is sent.
  Result<std::string> UploadAndPublishSample(const std::string& node_id, int interval,
                                             std::string_view data) const override;

  std::string Url;
  std::string Token;
  Duration timeout;  // overall time-out of one upload, the answer included
};

// The MD5 digest of `data` as 32 lower-case hexadecimal digits.
std::string createChecksum(std::string_view data);

// The "url" member of the dispatcher's answer.
Result<std::string> DecodeUploadUrl(std::string_view body);

}  // namespace tyvo::dispatcher
