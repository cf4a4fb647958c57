// Reads arbitrary bytes as the JSON form of an MQTT message (a persistent queue entry).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/pubsub/message_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto message = tyvo::pubsub::ParseMqttPublishMessage(std::string_view(reinterpret_cast<const char*>(data), size));
  if (message.ok()) {
    // What was read writes back and reads again to the same record.
    auto again = tyvo::pubsub::ParseMqttPublishMessage(tyvo::pubsub::JsonText(tyvo::pubsub::ToJson(*message)));
    if (!again.ok() || again->Data != message->Data || again->Topic != message->Topic) __builtin_trap();
  }
  return 0;
}
