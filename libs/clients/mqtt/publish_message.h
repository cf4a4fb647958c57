// PublishMessage, the client's message record, and its JSON form: the entry format of the
// persistent publish queue "mqttPublishEventsQueue".
#pragma once

#include <string>
#include <string_view>

#include "libs/base/error.h"

namespace tyvo::mqtt {

struct PublishMessage {
  std::string Data{};        // the payload bytes, sent unchanged
  std::string Topic{};       // relative to the base publish topic, or whole with NoBaseTopic
  bool NewFlowTag = false;   // false only in entries written by an older agent
  bool Persist = false;      // true: through the persistent queue
  bool NoBaseTopic = false;  // true: Topic is used as given
};

// {"data":<base64>,"topic":...,"newFlowTag":true,"Persist":...,"NoBaseTopic":...};
// "newFlowTag" is left out when false.
std::string EncodeQueueEntry(const PublishMessage& message);

// Reads a queue entry. Missing or null keys keep their zero values; a wrong type or data
// that is not base64 is an error.
Result<PublishMessage> DecodeQueueEntry(std::string_view text);

// The relative topic of an entry written by an older agent, whose topic is a full topic of
// the form "/devices/<node id>/<relative topic>": the first three "/"-separated pieces go.
// Fails with "unable to migrate legacy mqtt message: [%s]" when the topic has no such form.
Result<std::string> MigrateOldFlowTopic(std::string_view topic);

}  // namespace tyvo::mqtt
