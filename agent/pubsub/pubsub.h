// The in-process bus. Publish never blocks its caller: each subscriber has its own delivery
// worker, which hands every message to the subscriber's queue and waits at most the delivery
// time-out (1 s) for it, from the moment of publishing; a message not taken in time is
// dropped for that subscriber with the warning "message dispatch timed out". A slow
// subscriber delays nobody but itself. Messages may reach a subscriber in any order.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "agent/pubsub/message.h"
#include "libs/base/error.h"
#include "libs/clients/logging/logger.h"

namespace tyvo::pubsub {

class Pubsub {
 public:
  virtual ~Pubsub() = default;
  // Marks the bus closed, drops every delivery still waiting and closes each distinct
  // subscriber queue once. Always succeeds.
  virtual Error Close() = 0;
  // Hands the message to every queue subscribed to the topic and returns at once. After Close
  // it only logs "channels are closed, publish message is ommited". Always succeeds.
  virtual Error Publish(Topic topic, MessagePtr message) = 0;
  // Adds the queue to the topic's subscribers; a queue subscribed twice gets every message
  // twice. A queue subscribed after Close gets nothing and is never closed by the bus.
  virtual Error Subscribe(Topic topic, std::shared_ptr<MessageQueue> queue) = 0;
  // How many subscriptions the topic has (none after Close).
  virtual std::size_t Subscribers(Topic topic) const = 0;
};

struct PubsubOptions {
  std::chrono::milliseconds delivery_timeout{1000};
  logging::Logger log = logging::NewContextLogger("pubsub");
};

// A bus with no subscribers, not closed.
std::shared_ptr<Pubsub> New(PubsubOptions options = {});

}  // namespace tyvo::pubsub
