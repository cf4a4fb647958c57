// The packer's intake: every sample is stored under its own key before it is accepted, and
// handed to the loop without waiting for it.
#include "agent/components/packer/packer.h"

namespace tyvo::packer {

void Packer::Intake() {
  for (;;) {
    std::optional<pubsub::MessagePtr> message = subscription_->Receive();
    if (!message) {
      std::lock_guard lock(mu_);
      // Closed by the bus: said once, and the queue is not read again.
      if (!closing_) log_.Warning("closed channel, got nil message");
      return;
    }
    Take(*message);
  }
}

void Packer::Take(const pubsub::MessagePtr& message) {
  if (message == nullptr || message->Type() != pubsub::message_type::kSampleWrapper) return;
  auto wrapper = std::dynamic_pointer_cast<const acquisition::SampleWrapper>(message);
  if (wrapper == nullptr || wrapper->Sample == nullptr) {
    log_.Error("failed casting sample message form pubsub");
    return;
  }
  const acquisition::Sample& s = *wrapper->Sample;
  log_.Info("[MAC=%s] sample from endpoint %s => (%v, %v, %v, %v)", wrapper->EndpointId, s.Type, s.Sensor, s.Time,
            s.Freq, wrapper->CollectionTime);
  const std::string key = SampleKey(next_sequence_);
  if (Error stored = storage_->Put(kBucket, key, EncodeSample(*wrapper)); !stored.ok()) {
    // Not accepted: the sample stays on its endpoint and comes again with its next download.
    log_.Error("[MAC=%s] error storing sample (sensor %d, time %v), not accepted: %s", wrapper->EndpointId, s.Sensor,
               s.Time, stored);
    return;
  }
  ++next_sequence_;
  {
    std::lock_guard lock(mu_);
    inbox_.push_back(HeldSample{key, wrapper});
  }
  wake_.notify_all();
  // Stored: the collector may now delete it from the endpoint. In the inbox first, so a tick
  // asked for after the acceptance files it.
  wrapper->Accept();
}

}  // namespace tyvo::packer
