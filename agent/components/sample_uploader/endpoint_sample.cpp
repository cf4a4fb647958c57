/*
 * Turns one downloaded sample and a node description into an encoded EndpointSample protocol
 * buffer. The raw data is gzipped first and the checksum is taken over the gzipped bytes; endpoint
 * versions come from the first revision in the endpoint info, whose hardware revision also picks
 * the sensor version. Times are converted by UnixNanoseconds, which clamps instead of overflowing.
 */
#include "agent/components/sample_uploader/endpoint_sample.h"

#include <uuid/uuid.h>

#include <limits>

#include "agent/components/packer/buffers/compression.h"
#include "agent/components/sample_uploader/sample.pb.h"
#include "libs/base/text.h"

namespace tyvo::sample_uploader {

std::int64_t UnixNanoseconds(const timestamp::Timestamp& t) {
  constexpr std::int64_t kPerSecond = 1'000'000'000;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t seconds = t.Unix();
  // Seconds near the top are handled apart so the multiplication cannot overflow: at 9223372036
  // seconds the product is 9223372036000000000, and adding the nanoseconds is checked against the
  // maximum, so 854775807 ns gives exactly the maximum. Seconds below kMin / kPerSecond clamp to
  // the minimum.
  if (seconds > kMax / kPerSecond - 1) {
    if (seconds > kMax / kPerSecond) return kMax;
    const std::int64_t base = seconds * kPerSecond;
    return base > kMax - t.Nanosecond() ? kMax : base + t.Nanosecond();
  }
  if (seconds < kMin / kPerSecond) return kMin;
  return seconds * kPerSecond + t.Nanosecond();
}

std::string NewUuid() {
  uuid_t id;
  uuid_generate_random(id);
  // uuid_unparse_lower writes 36 characters and a terminating zero.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

Result<std::string> Serialize(const SampleSource& source, const NodeDescription& node) {
  const acquisition::Sample& s = *source.sample;
  Result<std::string> gzipped =
      session_package::GzippedBytes(std::string_view(reinterpret_cast<const char*>(s.Data.data()), s.Data.size()));
  if (!gzipped.ok()) return Error(Format("error gzipping sample:%s", gzipped.error().message()));

  EndpointSample message;
  EndpointData* endpoint = message.mutable_endpoint_data();
  endpoint->set_ep_mac(source.endpoint_id);
  endpoint->set_number(source.endpoint_num);
  endpoint->set_sampling_interval(node.sampling_interval);
  std::string hw_revision;
  // Without info or revisions the version fields stay unset and the empty hw_revision is passed to
  // Version.
  if (source.info != nullptr && !source.info->Revisions.empty()) {
    const acquisition::Revision& first = source.info->Revisions.front();
    hw_revision = first.HWRevision;
    endpoint->set_sw_version(first.FWVersion);
    endpoint->set_hw_version(first.HWRevision);
  }

  SensorData* sensor = message.mutable_sensor_data();
  sensor->set_sensor_type(s.Type.AdapterSensorType());
  // Sensor numbers in the message count from 1.
  sensor->set_sensor_num(s.Sensor + 1);
  sensor->set_version(s.Type.Version(hw_revision));
  sensor->set_freq(s.Freq);

  SampleMetadata* metadata = message.mutable_metadata();
  metadata->set_overflow(s.Metadata.Overflow != 0);
  metadata->set_underrun(s.Metadata.Underrun != 0);
  metadata->set_bist(s.Metadata.Bist != 0);

  NodeData* node_data = message.mutable_node_data();
  node_data->set_node_id(node.id);
  node_data->set_sw_version(node.version);
  node_data->set_os_version(node.os_version);

  message.set_sample_time(UnixNanoseconds(s.Time));
  message.set_collection_time(UnixNanoseconds(source.collection_time));
  message.set_byte_value(1);
  message.set_sample_uuid(NewUuid());
  message.set_checksum(session_package::Checksum(*gzipped));
  message.set_data(std::move(*gzipped));

  std::string encoded;
  if (!message.SerializeToString(&encoded)) return Error("error encoding sample");
  return encoded;
}

}  // namespace tyvo::sample_uploader
