// Messages on the in-process bus: numbered topics, numbered message types, and the queues
// subscribers read them from.
//
// A message is published as a shared immutable object: every subscriber receives the same
// one. A receiver that needs a changed message copies it first.
#pragma once

#include <memory>
#include <string>

#include "libs/base/channel.h"

namespace tyvo::pubsub {

using Topic = int;
using MessageType = int;

inline constexpr Topic TopicEndpointActivity = 0;  // types 0-4, from the collector
inline constexpr Topic TopicMetrics = 2;           // type 6
inline constexpr Topic TopicNodeEvents = 3;        // types 7, 9, 10, 11, 12, 15
inline constexpr Topic TopicSamples = 4;           // type 13
inline constexpr Topic TopicMqttPublish = 5;       // type 14

// The type numbers. 5 is unused; 7, 8 and 13 belong to records defined by their owners
// (configuration document, cloud configuration wrapper, downloaded sample).
namespace message_type {
inline constexpr MessageType kConsumeStart = 0;
inline constexpr MessageType kConsumeFinish = 1;
inline constexpr MessageType kEndpointConfiguration = 2;
inline constexpr MessageType kEpConnected = 3;
inline constexpr MessageType kEndpointUpdated = 4;
inline constexpr MessageType kMetric = 6;
inline constexpr MessageType kConfigurationData = 7;
inline constexpr MessageType kCloudConfigurationData = 8;
inline constexpr MessageType kEpConnectedEvent = 9;
inline constexpr MessageType kEpLogEvent = 10;
inline constexpr MessageType kNodeUploadedSamplesEvent = 11;
inline constexpr MessageType kNodeUpdate = 12;
inline constexpr MessageType kSampleWrapper = 13;
inline constexpr MessageType kMqttPublish = 14;
inline constexpr MessageType kMqttStatusCheck = 15;
}  // namespace message_type

class Message {
 public:
  virtual ~Message() = default;
  // A text for logs.
  virtual std::string String() const = 0;
  // Receivers switch on it and then take the message as the matching record.
  virtual MessageType Type() const = 0;
};

using MessagePtr = std::shared_ptr<const Message>;

// A subscriber's queue: the subscriber makes it (choosing its capacity), reads it until it is
// closed; the bus closes it at Close.
using MessageQueue = Channel<MessagePtr>;

}  // namespace tyvo::pubsub
