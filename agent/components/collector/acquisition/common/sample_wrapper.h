// SampleWrapper (bus type 13, topic 4): one sample downloaded from an endpoint, on its way to the
// node's storage, with a hand-over receipt.
//
// The consumption deletes a sample from its endpoint only after a consumer has taken
// responsibility for it: stored it durably, or dropped it with its own error line (a sample that
// can never be encoded must not block its sensor). A consumer says so with Accept; the
// consumption waits for that with WaitAccepted. Every subscriber receives the same wrapper, so
// one acceptance by any of them is enough.
//
//   // consumer, after its durable write (or after logging why the sample is dropped):
//   wrapper.Accept();
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/components/collector/acquisition/common/endpoint.h"
#include "agent/pubsub/message.h"
#include "libs/base/duration.h"
#include "libs/timestamp/timestamp.h"

namespace tyvo::acquisition {

// The receipt shared by the publisher and every receiver of one wrapper.
class HandOverReceipt {
 public:
  // Idempotent, from any thread.
  void Accept();
  bool Accepted() const;
  // True once accepted; false when `timeout` passes first or `stop` returns true (asked each
  // time the wait wakes: Interrupt wakes it).
  bool WaitAccepted(Duration timeout, const std::function<bool()>& stop = {});
  // Wakes a waiter so that it asks its stop condition again.
  void Interrupt();

 private:
  mutable std::mutex mu_;
  std::condition_variable changed_;
  bool accepted_ = false;
};

struct SampleWrapper final : pubsub::Message {
  std::shared_ptr<const acquisition::Sample> Sample;  // a copy of the downloaded sample
  std::shared_ptr<acquisition::Endpoint> Endpoint;
  std::string EndpointId;
  std::shared_ptr<const acquisition::EndpointInfo> EndpointInfo;  // may be absent
  Timestamp CollectionTime;                                       // when the wrapper was built, just before publishing

  // The consumer has stored the sample durably, or dropped it with its own error line.
  void Accept() const { receipt_->Accept(); }
  bool Accepted() const { return receipt_->Accepted(); }
  // The publisher's side of the receipt.
  const std::shared_ptr<HandOverReceipt>& Receipt() const { return receipt_; }

  // "sample wrapper from EP MAC: %s"
  std::string String() const override;
  pubsub::MessageType Type() const override { return pubsub::message_type::kSampleWrapper; }

 private:
  std::shared_ptr<HandOverReceipt> receipt_ = std::make_shared<HandOverReceipt>();
};

}  // namespace tyvo::acquisition
