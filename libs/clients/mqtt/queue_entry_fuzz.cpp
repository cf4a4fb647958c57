// Reads arbitrary bytes as a queue entry of the publish queue, and migrates its topic as the
// publishing tick does for an entry of an older agent.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "libs/clients/mqtt/publish_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tyvo::mqtt;
  auto message = DecodeQueueEntry(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!message.ok()) return 0;
  // What was read writes back and reads again to the same record.
  auto again = DecodeQueueEntry(EncodeQueueEntry(*message));
  if (!again.ok() || again->Data != message->Data || again->NewFlowTag != message->NewFlowTag ||
      again->Persist != message->Persist || again->NoBaseTopic != message->NoBaseTopic) {
    __builtin_trap();
  }
  auto migrated = MigrateOldFlowTopic(message->Topic);
  // A migrated topic is what followed the node id: always shorter than the legacy topic.
  if (migrated.ok() && migrated->size() >= message->Topic.size()) __builtin_trap();
  return 0;
}
