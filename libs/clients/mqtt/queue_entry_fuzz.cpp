// Reads arbitrary bytes as a queue entry of the publish queue, holds the result to the
// document-tree reader's, and migrates its topic as the publishing tick does for an entry of
// an older agent.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "libs/clients/mqtt/publish_message.h"
#include "libs/clients/mqtt/testing/tree_entry_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tyvo::mqtt;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = DecodeQueueEntry(text);
  // Both readers agree, but where the one-pass reader is stricter: nesting beyond its bound,
  // and bytes after a zero byte, which the tree reader took for the end of the text.
  const bool stricter = !message.ok() && (message.error().message().find("nested deeper") != std::string::npos ||
                                          std::memchr(data, 0, size) != nullptr);
  if (!stricter && !testing::SameReading(message, testing::DecodeQueueEntryWithTree(text))) __builtin_trap();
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
