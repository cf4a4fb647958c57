// EndpointSample: one downloaded sample as the Protocol Buffers message the node publishes on
// "events/samples" (schema in proto/sample/sample.proto).
#pragma once

#include <cstdint>
#include <string>

#include "agent/components/collector/acquisition/common/records.h"
#include "libs/base/error.h"
#include "libs/timestamp/timestamp.h"

namespace tyvo::sample_uploader {

// The sample with what the message says about its endpoint.
struct SampleSource {
  const acquisition::Sample* sample = nullptr;
  std::string endpoint_id;
  int endpoint_num = 0;
  // The endpoint information read when the sample was downloaded; without it (or without a
  // revision in it) the version fields are left absent.
  const acquisition::EndpointInfo* info = nullptr;
  timestamp::Timestamp collection_time;
};

struct NodeDescription {
  std::string id;
  std::string version;
  std::string os_version;
  std::uint16_t sampling_interval = 0;  // seconds
};

// The encoded EndpointSample: data gzipped, its MD5, a fresh version-4 UUID.
Result<std::string> Serialize(const SampleSource& source, const NodeDescription& node);

// Unix nanoseconds, clamped to the 64-bit range (the zero time lies far outside it).
std::int64_t UnixNanoseconds(const timestamp::Timestamp& t);

// A fresh random (version 4) UUID, 36 lower-case characters.
std::string NewUuid();

}  // namespace tyvo::sample_uploader
