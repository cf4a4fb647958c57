// Asks the cloud's configuration service which broker and cloud provider the node is to use.
// The node names itself by its certificate's thumbprint and a bearer JWT signed with its key.
#pragma once

#include <optional>
#include <string>

#include "libs/base/duration.h"
#include "libs/base/error.h"
#include "libs/clients/cloudconfig/cloud_configuration.h"

namespace tyvo::cloudconfig {

class CloudConfigClient {
 public:
  virtual ~CloudConfigClient() = default;
  // The node's cloud configuration; none (and no error) when the service answers with a status
  // other than 200, which means nothing to change.
  virtual Result<std::optional<CloudConfiguration>> GetCloudConfig(const std::string& thumbprint,
                                                                   const std::string& jwt) = 0;
};

class IotCloudConfigClient final : public CloudConfigClient {
 public:
  // `dispatcher_url` is the service's base URL (clients.iot_service.url).
  IotCloudConfigClient(std::string dispatcher_url, std::string node_id);

  // POST "<base>/device/<node id>/config/cloud" with {"primaryThumbprint": ...} and only the
  // header "Authorization: Bearer <jwt>"; the node id is percent-encoded, so that it cannot
  // change the path, and a node id of "." or ".." is refused before anything is sent.
  // Transport, encoding and decoding errors are returned as they are and nothing is logged; an
  // answer over 1 MiB is a transport error; a 200 body of null is an empty configuration.
  Result<std::optional<CloudConfiguration>> GetCloudConfig(const std::string& thumbprint,
                                                           const std::string& jwt) override;

  // The overall time-out of a request (30 s); tests shorten it.
  void SetTimeout(Duration timeout) { timeout_ = timeout; }

 private:
  std::string dispatcherURL_;
  std::string nodeID_;
  Duration timeout_;
};

}  // namespace tyvo::cloudconfig
