// Serialize: one session package (a FlatBuffers buffer with root table Package) from the samples
// of a packer container.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "agent/components/collector/acquisition/common/records.h"
#include "libs/base/error.h"
#include "libs/timestamp/timestamp.h"

namespace tyvo::session_package {

// One sample of the container with what the package says about its endpoint.
struct PackageSample {
  std::string endpoint_id;  // for the log line of a sample left out
  int endpoint_num = 0;
  const acquisition::Sample* sample = nullptr;
  // The endpoint information read when the sample was downloaded; a sample without it is left
  // out of the package.
  const acquisition::EndpointInfo* info = nullptr;
};

struct NodeIdentity {
  std::string id;
  std::string version;
  std::string os_version;
};

// The finished package bytes (no file identifier). Every sample is gzipped; a compression
// failure gives that error and no package. The same input always gives the same bytes.
Result<std::string> Serialize(std::span<const PackageSample> samples, const NodeIdentity& node,
                              const timestamp::Timestamp& package_time);

// What the package writes for an agent sensor kind: the kind code and the chip name.
struct PackageSensor {
  std::int8_t type;
  const char* version;
};
PackageSensor PackageSensorOf(acquisition::SensorType type);

}  // namespace tyvo::session_package
