/*
 * Builds one FlatBuffers Package from the container's samples. Each sample with endpoint
 * information gets sensor, endpoint, metadata and sample tables, with its data gzipped and named
 * by the MD5 hex of the gzipped bytes. Node data and the sample vector are added after all
 * samples. Every string, vector and child table is created before the builder of the table holding
 * it starts, because a FlatBufferBuilder cannot build two objects at once. A sample without
 * information is logged and skipped, while a gzip failure ends the whole call with that error.
 */
#include "agent/components/packer/buffers/session_package.h"

#include <algorithm>
#include <vector>

#include "agent/components/packer/buffers/compression.h"
#include "agent/components/packer/buffers/session_package_generated.h"
#include "libs/clients/logging/logger.h"

namespace tyvo::session_package {
namespace {

constexpr const char* kNodeHardware = "odroidc2";

// Whole seconds since 1970, the fraction dropped towards minus infinity.
std::int64_t UnixSeconds(const timestamp::Timestamp& t) { return t.Unix(); }

flatbuffers::Offset<Sensor> BuildSensor(flatbuffers::FlatBufferBuilder& b, const acquisition::Sample& s) {
  const PackageSensor kind = PackageSensorOf(s.Type);
  // The version string must exist before SensorBuilder starts its table.
  auto version = b.CreateString(kind.version);
  SensorBuilder sensor(b);
  // The zero-based sensor index becomes a one-based number narrowed to a signed byte, so index 0
  // is number 1.
  sensor.add_number(static_cast<std::int8_t>(s.Sensor + 1));
  sensor.add_sensor_type(static_cast<PackageSensorType>(kind.type));
  // The low 32 bits of the seconds, read as a signed number.
  sensor.add_sampling_time(static_cast<std::int32_t>(static_cast<std::uint32_t>(UnixSeconds(s.Time))));
  // For 2^32 + 5 seconds the cast above stores 5.
  sensor.add_freq(s.Freq);
  sensor.add_version(version);
  return sensor.Finish();
}

flatbuffers::Offset<EndpointData> BuildEndpoint(flatbuffers::FlatBufferBuilder& b, const PackageSample& entry) {
  // Emulated endpoints may report no revision: the version strings are then left absent.
  flatbuffers::Offset<flatbuffers::String> hw, sw;
  // Only the first revision is used; any later ones are ignored.
  if (!entry.info->Revisions.empty()) {
    hw = b.CreateString(entry.info->Revisions.front().HWRevision);
    sw = b.CreateString(entry.info->Revisions.front().FWVersion);
  }
  EndpointDataBuilder endpoint(b);
  // Narrowed to int8_t, so endpoint number 200 is stored as -56.
  endpoint.add_number(static_cast<std::int8_t>(entry.endpoint_num));
  endpoint.add_endpoint_type(EndpointKind_BLE);
  if (!hw.IsNull()) endpoint.add_hw_version(hw);
  if (!sw.IsNull()) endpoint.add_sw_version(sw);
  return endpoint.Finish();
}

Result<flatbuffers::Offset<Sample>> BuildSample(flatbuffers::FlatBufferBuilder& b, const PackageSample& entry) {
  const acquisition::Sample& s = *entry.sample;
  auto sensor = BuildSensor(b, s);
  auto endpoint = BuildEndpoint(b, entry);
  // The checksum below is taken over these gzipped bytes, not the raw sample data.
  Result<std::string> gzipped =
      GzippedBytes(std::string_view(reinterpret_cast<const char*>(s.Data.data()), s.Data.size()));
  if (!gzipped.ok()) return gzipped.error();
  auto data = b.CreateVector(reinterpret_cast<const std::uint8_t*>(gzipped->data()), gzipped->size());
  auto checksum = b.CreateString(Checksum(*gzipped));

  SampleMetadataBuilder metadata(b);
  // Each cast keeps the low 8 bits, so an underrun of 0x102 is stored as 2.
  metadata.add_overflow(static_cast<std::uint8_t>(s.Metadata.Overflow));
  metadata.add_underrun(static_cast<std::uint8_t>(s.Metadata.Underrun));
  auto metadata_offset = metadata.Finish();

  SampleBuilder sample(b);
  // The sample timestamp keeps the full 64-bit seconds, unlike the sensor's 32-bit sampling_time.
  sample.add_timestamp(UnixSeconds(s.Time));
  sample.add_sensor(sensor);
  sample.add_endpoint_data(endpoint);
  sample.add_data(data);
  sample.add_byte_value(ByteValue_Unsigned);
  sample.add_checksum(checksum);
  sample.add_metadata(metadata_offset);
  return sample.Finish();
}

}  // namespace

// Any code not listed here, including 0, gets the default pair.
PackageSensor PackageSensorOf(acquisition::SensorType type) {
  switch (type.code) {
    case 1: return {0, "ANALOGDEVICES_ADXL1002-50_1"};
    case 2: return {2, "NCP15WB473F03RC"};
    case 3: return {4, "HONEYWELL_SS495A"};
    case 4: return {-1, "current"};
    case 5: return {1, "ultrasonic"};
    case 6: return {7, "ANALOGDEVICES_ADXL362"};
    default: return {-1, "unknown"};
  }
}

Result<std::string> Serialize(std::span<const PackageSample> samples, const NodeIdentity& node,
                              const timestamp::Timestamp& package_time) {
  // The static logger is created once, on the first call, and shared by all later calls.
  static const logging::Logger log = logging::NewContextLogger("packer");
  flatbuffers::FlatBufferBuilder b;
  std::vector<flatbuffers::Offset<Sample>> built;
  for (const PackageSample& entry : samples) {
    if (entry.info == nullptr) {
      log.Error("error getting info for endpoint %s", entry.endpoint_id);
      continue;
    }
    Result<flatbuffers::Offset<Sample>> sample = BuildSample(b, entry);
    // The first failing sample ends the call, and every offset already built is discarded along
    // with the builder.
    if (!sample.ok()) return sample.error();
    built.push_back(*sample);
  }

  auto node_id = b.CreateString(node.id);
  auto hw = b.CreateString(kNodeHardware);
  auto sw = b.CreateString(node.version);
  auto os = b.CreateString(node.os_version);
  NodeDataBuilder node_data(b);
  node_data.add_node_id(node_id);
  node_data.add_hw_version(hw);
  node_data.add_sw_version(sw);
  node_data.add_os_version(os);
  auto node_offset = node_data.Finish();

  // The samples are prepended first to last, so the vector lists them last built first.
  std::reverse(built.begin(), built.end());
  auto vector = b.CreateVector(built);
  PackageBuilder package(b);
  package.add_timestamp(UnixSeconds(package_time));
  package.add_node_data(node_offset);
  package.add_samples(vector);
  b.Finish(package.Finish());
  // Copies the finished bytes out of the builder, whose own memory goes away when the function
  // returns.
  return std::string(reinterpret_cast<const char*>(b.GetBufferPointer()), b.GetSize());
}

}  // namespace tyvo::session_package
