// Feeds arbitrary bytes to the decoders of the packer's saved index and stored samples: they
// give errors, never crash, and what they accept encodes back to bytes they read the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "agent/components/packer/saved_state.h"

namespace {

using namespace tyvo::packer;

std::string SampleBytes(const SampleRecord& record) {
  tyvo::acquisition::SampleWrapper wrapper;
  wrapper.Sample = std::make_shared<const tyvo::acquisition::Sample>(record.sample);
  wrapper.EndpointId = record.endpoint_id;
  if (record.info) wrapper.EndpointInfo = std::make_shared<const tyvo::acquisition::EndpointInfo>(*record.info);
  wrapper.CollectionTime = record.collection_time;
  return EncodeSample(wrapper);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (auto index = DecodeIndex(bytes); index.ok()) {
    const std::string once = EncodeIndex(*index);
    auto again = DecodeIndex(once);
    if (!again.ok() || EncodeIndex(*again) != once) std::abort();
  }
  if (auto sample = DecodeSample(bytes); sample.ok()) {
    const std::string once = SampleBytes(*sample);
    auto again = DecodeSample(once);
    if (!again.ok() || SampleBytes(*again) != once) std::abort();
  }
  return 0;
}
